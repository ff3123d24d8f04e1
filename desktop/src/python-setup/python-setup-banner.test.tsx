import { render, waitFor as waitForBase } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PythonStatus } from "../bindings";
import type { FrameworkPageApi } from "../framework";
import { percentage, rejectionText, showSetupDialog, stageLabel, type PythonSetupProgress } from "./banner-rules";
import { PythonSetupBanner } from "./python-setup-banner";
import { isolation } from "@velmor/ui/src/helpers/bidi-test-support";

const waitFor = <T,>(check: () => T) => waitForBase(check, { timeout: 10_000 });

const missing = { installed: false, python_path: null, version: null, uv_available: true };
const ready = {
  installed: true,
  python_path: "/home/u/.velmor/python-env/bin/python3",
  version: "Python 3.12.4",
  uv_available: true,
};

function progress(stage: string, value: number, done = false): PythonSetupProgress {
  return { stage, message: stage, progress: value, done, error: null };
}

// A fake shell: commands answered by `answers`, one store file in memory, and the progress event.
function installShell(answers: Record<string, () => Promise<unknown>>, stored: Record<string, unknown> = {}) {
  const listeners: Array<(event: { payload: PythonSetupProgress }) => void> = [];
  const invoke = vi.fn(async (command: string) => (answers[command] ?? (async () => null))());
  const saved = vi.fn(async () => undefined);
  const handle = {
    get: async (key: string) => stored[key],
    set: async (key: string, value: unknown) => void (stored[key] = value),
    save: saved,
  };
  window.__FRAMEWORK__ = {
    core: { invoke },
    event: {
      listen: async (_name: string, handler: (event: { payload: PythonSetupProgress }) => void) => {
        listeners.push(handler);
        return () => undefined;
      },
    },
    store: { load: async () => handle },
  } as unknown as FrameworkPageApi;
  return { invoke, stored, emit: (payload: PythonSetupProgress) => listeners.forEach((listen) => listen({ payload })) };
}

const dialog = () => document.querySelector('[data-component="python-setup-dialog"]');
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((element) => element.textContent?.trim() === text) as
    HTMLButtonElement | undefined;

afterEach(() => {
  delete window.__FRAMEWORK__;
  document.body.innerHTML = "";
});

describe("progress rules", () => {
  it.each([
    ["install", 0.1, "正在安装 Python...", 10],
    ["venv", 0.4, "正在创建虚拟环境...", 40],
    ["packages", 0.6, "正在安装基础包...", 60],
    ["verify", 0.9, "正在验证安装...", 90],
    ["done", 1, "安装完成！", 100],
    ["cancelled", 0, "安装已取消", 0],
    ["unknown", 0.555, "正在准备...", 56],
  ])("stage %s at %d reads %s, %d%%", (stage, value, label, percent) => {
    expect(stageLabel(progress(stage, value))).toBe(label);
    expect(percentage(progress(stage, value))).toBe(percent);
  });

  it.each([
    ["text", "Failed to create venv: boom", "Failed to create venv: boom"],
    ["error", new Error("broken"), "broken"],
    ["object without message", { code: 1 }, "安装失败"],
    ["nothing", undefined, "安装失败"],
  ])("a rejection that is %s shows as expected", (_kind, reason, text) => expect(rejectionText(reason)).toBe(text));

  it("a forced opening shows the dialog even when dismissed", () => {
    const state = {
      status: missing,
      installing: false,
      completed: false,
      dismissed: true,
      errorText: null,
      forceOpen: true,
    };
    expect(showSetupDialog(state)).toBe(true);
    expect(showSetupDialog({ ...state, forceOpen: false })).toBe(false);
    expect(showSetupDialog({ ...state, forceOpen: false, status: undefined, dismissed: false })).toBe(false);
  });
});

describe("Python set-up banner", () => {
  it("opens without Python, installs with progress, and closes on the done event", async () => {
    let finish: (value: unknown) => void = () => undefined;
    let status: PythonStatus = missing;
    const shell = installShell({
      check_python_status: async () => status,
      setup_python_env: () => new Promise((resolve) => (finish = resolve)),
    });
    render(() => <PythonSetupBanner />);
    await waitFor(() => expect(button("一键安装 Python")).toBeDefined());
    // In a right-to-left window the texts keep their closing marks at their end, and the close
    // button stays at the header's end, clear of the icon at its start.
    expect(isolation(dialog()!, "您可以使用").concat(isolation(dialog()!, "不会影响"))).toEqual([
      "isolated: 安装 Python 环境后，您可以使用以下增强功能：",
      "isolated: 不安装也可以正常使用 AI 对话、文件预览等基础功能。安装过程约需 2-5 分钟，不会影响已有环境。",
    ]);
    const close = document.querySelector<HTMLElement>('[data-slot="close"]')!.style;
    expect([close.getPropertyValue("inset-inline-end"), close.right]).toEqual(["14px", ""]);

    button("一键安装 Python")!.click();
    await waitFor(() => expect(button("取消安装")).toBeDefined());
    expect(button("不再提醒")).toBeUndefined();
    expect(document.querySelector('[data-slot="close"]')).toBeNull();
    shell.emit(progress("venv", 0.4));
    await waitFor(() => expect(document.querySelector('[data-slot="percent"]')?.textContent).toBe("40%"));
    expect(document.querySelector('[data-slot="stage"]')?.textContent).toBe("正在创建虚拟环境...");
    // The stage and the cancel button keep their dots after the text in a right-to-left window.
    expect(isolation(document.querySelector('[data-slot="stage"]')!, "正在")).toEqual([
      "isolated: 正在创建虚拟环境...",
    ]);
    expect(isolation(button("取消安装")!, "取消")).toEqual(["isolated: 取消安装"]);

    shell.emit(progress("done", 1, true));
    status = ready;
    finish(ready);
    await waitFor(() => expect(dialog()).toBeNull());
    await waitFor(() => expect(document.querySelector('[data-component="python-ready-toast"]')).not.toBeNull());
    expect(shell.stored.python_toast_shown).toBe(true);
  });

  it("shows a rejected set-up in the error box with close and retry", async () => {
    installShell({
      check_python_status: async () => missing,
      setup_python_env: async () => Promise.reject("Failed to install Python: uv command failed: no network"),
    });
    render(() => <PythonSetupBanner />);
    await waitFor(() => expect(button("一键安装 Python")).toBeDefined());
    button("一键安装 Python")!.click();
    await waitFor(() =>
      expect(document.querySelector('[data-slot="error"]')?.textContent).toBe(
        "Failed to install Python: uv command failed: no network",
      ),
    );
    expect(button("关闭")).toBeDefined();
    expect(button("重试")).toBeDefined();
  });

  // The set-up's rejection races the cancel command's answer and the "cancelled" event; whichever
  // order they arrive in, the cancelled text is what stays.
  it.each([
    ["while the cancel still runs", "during"],
    ["after the cancel has finished", "after"],
  ])("cancels: the set-up's own rejection arriving %s is not shown, the cancelled text is", async (_name, when) => {
    let reject: (reason: unknown) => void = () => undefined;
    const shell = installShell({
      check_python_status: async () => missing,
      setup_python_env: () => new Promise((_resolve, fail) => (reject = fail)),
      cancel_python_setup: async () => {
        shell.emit({ ...progress("cancelled", 0), error: "Installation cancelled by user" });
        if (when === "during") reject("Installation cancelled by user");
        else setTimeout(() => reject("Installation cancelled by user"), 20);
        return null;
      },
    });
    render(() => <PythonSetupBanner />);
    await waitFor(() => expect(button("一键安装 Python")).toBeDefined());
    button("一键安装 Python")!.click();
    await waitFor(() => expect(button("取消安装")).toBeDefined());
    button("取消安装")!.click();
    await waitFor(() => expect(document.querySelector('[data-slot="error"]')?.textContent).toBe("安装已取消"));
    await new Promise((settle) => setTimeout(settle, 60));
    expect(document.querySelector('[data-slot="error"]')?.textContent).toBe("安装已取消");
    expect(button("重试")).toBeDefined();
  });

  it("stays closed after never-remind, and a forced opening still shows it", async () => {
    const shell = installShell({ check_python_status: async () => missing });
    const first = render(() => <PythonSetupBanner />);
    await waitFor(() => expect(button("不再提醒")).toBeDefined());
    button("不再提醒")!.click();
    await waitFor(() => expect(dialog()).toBeNull());
    expect(shell.stored.python_never_remind).toBe(true);
    first.unmount();

    installShell({ check_python_status: async () => missing }, shell.stored);
    const [force, setForce] = createSignal(false);
    render(() => <PythonSetupBanner forceShow={force} />);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(dialog()).toBeNull();
    setForce(true);
    await waitFor(() => expect(dialog()).not.toBeNull());
  });

  it("forced open with Python ready shows the status card with unknown fields", async () => {
    installShell({ check_python_status: async () => ({ ...ready, version: null }) }, { python_toast_shown: true });
    const [force, setForce] = createSignal(false);
    render(() => <PythonSetupBanner forceShow={force} />);
    setForce(true);
    await waitFor(() => expect(document.querySelector('[data-component="python-status-card"]')).not.toBeNull());
    expect(document.querySelector('[data-slot="version"]')?.textContent).toBe("版本：未知");
    button("确定")!.click();
    await waitFor(() => expect(document.querySelector('[data-component="python-status-card"]')).toBeNull());
  });
});
