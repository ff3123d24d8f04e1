import { render, waitFor as waitForBase } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FrameworkPageApi } from "./framework";
import { askForServer, errorMessage, ServerGate } from "./server-gate";

// Generous waits: the whole suite runs beside the native tests, on a busy machine.
const waitFor = <T,>(check: () => T, options: { timeout?: number } = {}) =>
  waitForBase(check, { timeout: 10_000, ...options });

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
    expect(
      view.container.querySelector('[data-component="server-waiting"] [data-component="logo-splash"]'),
    ).not.toBeNull();
    expect(view.container.querySelector("[data-decorum-controls-anchor]")).not.toBeNull();
    answer({ url: "http://127.0.0.1:4096", password: "" });
    await waitFor(() => expect(view.getByTestId("url").textContent).toBe("http://127.0.0.1:4096"));
    expect(shell.invoke.mock.calls.filter(([command]) => command === "ensure_server_ready")).toHaveLength(1);
  });

  it("shows the shell's error text and restarts on request", async () => {
    const shell = installShell(() => Promise.reject("Server did not become healthy:\n[STDERR] port in use"));
    const view = render(() => <ServerGate>{() => <span>never</span>}</ServerGate>);
    await waitFor(() => expect(view.container.querySelector('[data-component="server-failed"]')).not.toBeNull());
    expect(view.container.querySelector("pre")?.textContent).toBe(
      "Server did not become healthy:\n[STDERR] port in use",
    );
    view.container.querySelector<HTMLButtonElement>('[data-component="server-failed"] button')?.click();
    await waitFor(() => expect(shell.relaunch).toHaveBeenCalled());
    expect(shell.invoke).toHaveBeenCalledWith("kill_sidecar");
  });

  it("takes the answer asked for before the first render, asking the shell only once", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const shell = installShell(() => new Promise((resolve) => (answer = resolve)));
    askForServer();
    askForServer();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    answer({ url: "http://127.0.0.1:4097", password: null });
    const view = render(() => <ServerGate>{(ready) => <span data-testid="url">{ready().url}</span>}</ServerGate>);
    await waitFor(() => expect(view.getByTestId("url").textContent).toBe("http://127.0.0.1:4097"));
    expect(shell.invoke.mock.calls.filter(([command]) => command === "ensure_server_ready")).toHaveLength(1);
    // The early answer is used once: a later gate (after a reload of the tree) asks again.
    render(() => <ServerGate>{(ready) => <span data-testid="again">{ready().url}</span>}</ServerGate>);
    await waitFor(() =>
      expect(shell.invoke.mock.calls.filter(([command]) => command === "ensure_server_ready")).toHaveLength(2),
    );
  });

  it("shows an early failure once the gate is rendered", async () => {
    installShell(() => Promise.reject("engine missing"));
    askForServer();
    // The failure arrives before any gate exists.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const view = render(() => <ServerGate>{() => <span>never</span>}</ServerGate>);
    await waitFor(() => expect(view.container.querySelector("pre")?.textContent).toBe("engine missing"));
  });

  it("turns a missing shell interface into a failure shown by the gate, not a throw at start", async () => {
    expect(() => askForServer()).not.toThrow();
    const view = render(() => <ServerGate>{() => <span>never</span>}</ServerGate>);
    await waitFor(() => expect(view.container.querySelector('[data-component="server-failed"]')).not.toBeNull());
    expect(view.container.querySelector("pre")?.textContent).toContain("page interface is not available");
  });

  it.each([
    ["text", "text"],
    [new Error("boom"), "boom"],
    [42, "42"],
    [undefined, "Unknown error"],
    ["", "Unknown error"],
  ])("errorMessage(%j) is %s", (error, text) => expect(errorMessage(error)).toBe(text));
});
