import { render, waitFor as waitForBase } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FrameworkPageApi } from "./framework";
import { errorMessage, ServerGate } from "./server-gate";

// Generous waits: the whole suite runs beside the native tests, on a busy machine.
const waitFor = <T,>(check: () => T, options: { timeout?: number } = {}) => waitForBase(check, { timeout: 10_000, ...options });
vi.setConfig({ testTimeout: 30_000 });

function installShell(ensureServerReady: () => Promise<unknown>) {
  const relaunch = vi.fn(async () => undefined);
  const invoke = vi.fn(async (command: string) => (command === "ensure_server_ready" ? ensureServerReady() : null));
  window.__FRAMEWORK__ = { core: { invoke }, process: { relaunch } } as unknown as FrameworkPageApi;
  return { invoke, relaunch };
}

afterEach(() => {
  delete window.__FRAMEWORK__;
});

describe("server gate", () => {
  it("waits with the splash, then shows its children with the ready data", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const shell = installShell(() => new Promise((resolve) => (answer = resolve)));
    const view = render(() => <ServerGate>{(ready) => <span data-testid="url">{ready().url}</span>}</ServerGate>);
    expect(view.container.querySelector('[data-component="server-waiting"] [data-component="logo-splash"]')).not.toBeNull();
    expect(view.container.querySelector("[data-decorum-controls-anchor]")).not.toBeNull();
    answer({ url: "http://127.0.0.1:4096", password: "" });
    await waitFor(() => expect(view.getByTestId("url").textContent).toBe("http://127.0.0.1:4096"));
    expect(shell.invoke.mock.calls.filter(([command]) => command === "ensure_server_ready")).toHaveLength(1);
  });

  it("shows the shell's error text and restarts on request", async () => {
    const shell = installShell(() => Promise.reject("Server did not become healthy:\n[STDERR] port in use"));
    const view = render(() => <ServerGate>{() => <span>never</span>}</ServerGate>);
    await waitFor(() => expect(view.container.querySelector('[data-component="server-failed"]')).not.toBeNull());
    expect(view.container.querySelector("pre")?.textContent).toBe("Server did not become healthy:\n[STDERR] port in use");
    view.container.querySelector<HTMLButtonElement>('[data-component="server-failed"] button')?.click();
    await waitFor(() => expect(shell.relaunch).toHaveBeenCalled());
    expect(shell.invoke).toHaveBeenCalledWith("kill_sidecar");
  });

  it.each([
    ["text", "text"],
    [new Error("boom"), "boom"],
    [42, "42"],
    [undefined, "Unknown error"],
    ["", "Unknown error"],
  ])("errorMessage(%j) is %s", (error, text) => expect(errorMessage(error)).toBe(text));
});
