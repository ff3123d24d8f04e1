import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { commands } from "./bindings";

type Call = [string, ...unknown[]];

describe("command bindings", () => {
  let calls: Call[];
  let answer: (command: string) => Promise<unknown>;

  beforeEach(() => {
    calls = [];
    answer = async () => null;
    const invoke = vi.fn((...args: Call) => {
      calls.push(args);
      return answer(args[0]);
    });
    (window as unknown as { __FRAMEWORK__: unknown }).__FRAMEWORK__ = { core: { invoke } };
  });

  afterEach(() => {
    delete (window as unknown as { __FRAMEWORK__?: unknown }).__FRAMEWORK__;
  });

  it("has one method per shell command, in registry order", () => {
    expect(Object.keys(commands)).toEqual([
      "killSidecar",
      "installCli",
      "ensureServerReady",
      "getDefaultServerUrl",
      "setDefaultServerUrl",
      "updateProviderAuth",
      "setupVelmorProvider",
      "clearVelmorAuth",
      "parseMarkdownCommand",
      "checkPythonStatus",
      "setupPythonEnv",
      "installPythonPackages",
      "getPythonPath",
      "cancelPythonSetup",
      "startImGateway",
      "stopImGateway",
      "stopAllImGateways",
      "unbindImGateway",
      "getImStatus",
      "getImConfig",
      "setImConfig",
      "testImGateway",
      "getWeixinLoginStatus",
      "copyDemoWorkspace",
      "checkDemoExists",
      "preinstallSkills",
      "getSpeechServiceKey",
      "hasSpeechServiceKey",
      "setSpeechServiceKey",
      "writeMemoryState",
    ]);
  });

  it.each<[string, (c: typeof commands) => Promise<unknown>, Call]>([
    ["killSidecar", (c) => c.killSidecar(), ["kill_sidecar"]],
    ["ensureServerReady", (c) => c.ensureServerReady(), ["ensure_server_ready"]],
    [
      "setDefaultServerUrl",
      (c) => c.setDefaultServerUrl("http://127.0.0.1:4096"),
      ["set_default_server_url", { url: "http://127.0.0.1:4096" }],
    ],
    ["setDefaultServerUrl null", (c) => c.setDefaultServerUrl(null), ["set_default_server_url", { url: null }]],
    [
      "updateProviderAuth",
      (c) => c.updateProviderAuth("p", "k"),
      ["update_provider_auth", { providerId: "p", apiKey: "k" }],
    ],
    [
      "setupVelmorProvider",
      (c) => c.setupVelmorProvider("k", "https://gw/v1"),
      ["setup_velmor_provider", { apiKey: "k", baseUrl: "https://gw/v1" }],
    ],
    ["parseMarkdownCommand", (c) => c.parseMarkdownCommand("# x"), ["parse_markdown_command", { markdown: "# x" }]],
    [
      "installPythonPackages",
      (c) => c.installPythonPackages(["a", "b"]),
      ["install_python_packages", { packages: ["a", "b"] }],
    ],
    ["startImGateway", (c) => c.startImGateway("feishu"), ["start_im_gateway", { platform: "feishu" }]],
    ["stopAllImGateways", (c) => c.stopAllImGateways(), ["stop_all_im_gateways"]],
    ["setImConfig", (c) => c.setImConfig("{}"), ["set_im_config", { config: "{}" }]],
    ["testImGateway", (c) => c.testImGateway("nim"), ["test_im_gateway", { platform: "nim" }]],
    ["preinstallSkills", (c) => c.preinstallSkills(), ["preinstall_skills"]],
    ["writeMemoryState", (c) => c.writeMemoryState(false), ["write_memory_state", { enabled: false }]],
    ["setSpeechServiceKey", (c) => c.setSpeechServiceKey("sk-own"), ["set_speech_service_key", { key: "sk-own" }]],
    ["setSpeechServiceKey null", (c) => c.setSpeechServiceKey(null), ["set_speech_service_key", { key: null }]],
  ])("%s calls the shell with its keys", async (_name, call, expected) => {
    await call(commands);
    expect(calls).toEqual([expected]);
  });

  it("passes the shell's answer and its error text through unchanged", async () => {
    answer = async (command) => {
      if (command === "clear_velmor_auth") throw "获取 HOME 失败: environment variable not found";
      return { url: "http://127.0.0.1:4100", password: "abc" };
    };
    await expect(commands.ensureServerReady()).resolves.toEqual({ url: "http://127.0.0.1:4100", password: "abc" });
    await expect(commands.clearVelmorAuth()).rejects.toBe("获取 HOME 失败: environment variable not found");
  });
});
