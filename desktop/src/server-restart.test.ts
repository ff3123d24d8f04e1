import { afterEach, describe, expect, it, vi } from "vitest";
import { applyRestartedServer } from "./server-restart";

describe("applyRestartedServer", () => {
  afterEach(() => {
    delete window.__FERNWICK__;
  });

  it("keeps the page on the same address, switches to the new password, then says the engine is back", () => {
    window.__FERNWICK__ = { serverPassword: "old" };
    const setPassword = vi.fn();
    const reload = vi.fn();
    const passwordWhenResumed: Array<string | undefined> = [];
    const resumed = vi.fn(() => passwordWhenResumed.push(window.__FERNWICK__?.serverPassword));
    applyRestartedServer(
      { url: "http://127.0.0.1:4100", password: "new" },
      { url: () => "http://127.0.0.1:4100", setPassword, reload, resumed },
    );
    expect(setPassword).toHaveBeenCalledWith("new");
    expect(window.__FERNWICK__?.serverPassword).toBe("new");
    expect(reload).not.toHaveBeenCalled();
    expect(passwordWhenResumed).toEqual(["new"]);
    expect(setPassword.mock.invocationCallOrder[0]).toBeLessThan(resumed.mock.invocationCallOrder[0]);
  });

  it("reloads the page when the engine came back on another address", () => {
    window.__FERNWICK__ = { serverPassword: "old" };
    const setPassword = vi.fn();
    const reload = vi.fn();
    const resumed = vi.fn();
    applyRestartedServer(
      { url: "http://127.0.0.1:4200", password: "new" },
      { url: () => "http://127.0.0.1:4100", setPassword, reload, resumed },
    );
    expect(reload).toHaveBeenCalledOnce();
    expect(resumed).not.toHaveBeenCalled();
    expect(setPassword).not.toHaveBeenCalled();
    expect(window.__FERNWICK__?.serverPassword).toBe("old");
  });
});
