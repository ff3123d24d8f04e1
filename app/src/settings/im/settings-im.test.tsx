import { cleanup, fireEvent, render, screen, waitFor as waitForBase } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { isolation } from "@velmor/ui/src/helpers/bidi-test-support";

vi.mock("@solidjs/router", () => ({ useParams: () => ({}), useNavigate: () => vi.fn() }));
vi.mock("../../context/global-sync/global-sync", () => ({
  useGlobalSync: () => ({
    data: { project: [{ id: "im-bot", worktree: "/bots" }] },
    project: { loadSessions: vi.fn(async () => {}) },
  }),
}));
const opened: string[] = [];
vi.mock("../../context/server/server", () => ({
  useServer: () => ({
    projects: {
      list: () => opened.map((worktree) => ({ worktree })),
      open: (dir: string) => opened.push(dir),
      close: vi.fn(),
    },
  }),
}));

const { SettingsIM } = await import("./settings-im");

const waitFor = <T,>(check: () => T) => waitForBase(check, { timeout: 5_000 });

const off = { connected: false, started_at: null, last_error: null };
const statusWith = (weixin: boolean, feishu = false) => ({
  dingtalk: off,
  telegram: off,
  discord: off,
  nim: off,
  weixin: { ...off, connected: weixin },
  feishu: { ...off, connected: feishu },
});

type Answer = (args: Record<string, unknown>) => Promise<unknown>;
function installShell(answers: Record<string, Answer>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const answer = answers[command];
    return answer ? answer(args) : null;
  });
  window.__FRAMEWORK__ = { core: { invoke } } as unknown as typeof window.__FRAMEWORK__;
  return calls;
}

afterEach(() => {
  cleanup();
  delete (window as { __FRAMEWORK__?: unknown }).__FRAMEWORK__;
  opened.length = 0;
});

describe("SettingsIM", () => {
  it("opens on the connected WeChat view without polling the login", async () => {
    const calls = installShell({
      get_im_config: async () => JSON.stringify({ weixin: { enabled: true } }),
      get_im_status: async () => statusWith(true),
    });
    render(() => <SettingsIM />);
    await waitFor(() => expect(screen.getByText("在微信中发消息即可控制 Velmor")).toBeTruthy());
    expect(screen.getByText("断开连接")).toBeTruthy();
    expect(screen.getByText("测试微信连通性")).toBeTruthy();
    expect(calls.some(([command]) => command === "get_weixin_login_status")).toBe(false);
  });

  it("saves only the last keystroke after a pause, with the unknown fields kept", async () => {
    const calls = installShell({
      get_im_config: async () =>
        JSON.stringify({ feishu: { enabled: false, appId: "", appSecret: "********", region: "cn" }, extra: 1 }),
      get_im_status: async () => statusWith(false),
      set_im_config: async () => null,
    });
    render(() => <SettingsIM />);
    await waitFor(() => expect(screen.getByText("飞书网关")).toBeTruthy());
    fireEvent.click(screen.getByText("飞书网关"));
    const field = screen.getByLabelText("App ID") as HTMLInputElement;
    for (const value of ["c", "cl", "cli_1"]) fireEvent.input(field, { target: { value } });
    await waitFor(() => expect(calls.filter(([command]) => command === "set_im_config")).toHaveLength(1));
    const sent = JSON.parse(String(calls.find(([command]) => command === "set_im_config")![1].config));
    expect(sent).toEqual({ feishu: { enabled: false, appId: "cli_1", appSecret: "********", region: "cn" }, extra: 1 });
  });

  it("shows a QR code only from an inline or secure address", async () => {
    let address = "http://example.test/qr.png";
    const calls = installShell({
      get_im_config: async () => JSON.stringify({ weixin: { enabled: false } }),
      get_im_status: async () => statusWith(false),
      get_weixin_login_status: async () =>
        JSON.stringify({ loginStatus: "waiting_scan", qrcodeUrl: address, botId: null }),
    });
    render(() => <SettingsIM />);
    await waitFor(() => expect(screen.getByText("连接微信")).toBeTruthy());
    fireEvent.click(screen.getByText("连接微信"));
    await waitFor(() =>
      expect(calls.map(([command]) => command)).toEqual([
        "get_im_config",
        "get_im_status",
        "set_im_config",
        "start_im_gateway",
        "get_weixin_login_status",
      ]),
    );
    await waitFor(() => expect(screen.getByText("加载二维码中...")).toBeTruthy());
    // The waiting texts keep their dots after the text in a right-to-left window.
    const panel = document.querySelector('[data-component="settings-im"]')!;
    expect([...isolation(panel, "加载二维码中"), ...isolation(panel, "等待扫码")]).toEqual([
      "isolated: 加载二维码中...",
      "isolated: 等待扫码...",
    ]);
    expect(screen.queryByAltText("微信登录二维码")).toBeNull();
    expect(JSON.parse(String(calls[2][1].config))).toEqual({ weixin: { enabled: true } });

    address = "data:image/svg+xml;base64,PHN2Zy8+";
    fireEvent.click(screen.getByText("刷新二维码"));
    await waitFor(() => expect((screen.getByAltText("微信登录二维码") as HTMLImageElement).src).toBe(address));
    fireEvent.click(screen.getByText("取消"));
    await waitFor(() => expect(screen.getByText("连接微信")).toBeTruthy());
    expect(calls.at(-1)).toEqual(["stop_im_gateway", { platform: "weixin" }]);
  });

  it("re-reads the configuration after a failed switch", async () => {
    let stored = { feishu: { enabled: false, appId: "cli_1", appSecret: "********" } };
    const calls = installShell({
      get_im_config: async () => JSON.stringify(stored),
      get_im_status: async () => statusWith(false),
      set_im_config: async (args) => void (stored = JSON.parse(String(args.config))),
      start_im_gateway: async () => {
        throw "Failed to start IM gateway: down";
      },
    });
    render(() => <SettingsIM />);
    await waitFor(() => expect(screen.getByText("飞书网关")).toBeTruthy());
    fireEvent.click(screen.getByText("飞书网关"));
    const toggle = screen.getByRole("switch") as HTMLInputElement;
    fireEvent.click(toggle);
    await waitFor(() => expect(calls.filter(([command]) => command === "get_im_config")).toHaveLength(2));
    expect(calls.map(([command]) => command).slice(2)).toEqual([
      "set_im_config",
      "start_im_gateway",
      "get_im_config",
      "get_im_status",
    ]);
    // The server kept the write that went through; the switch shows what it now holds.
    await waitFor(() => expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(true));
    expect(opened).toEqual([]);
  });
});
