import { afterEach, describe, expect, it, vi } from "vitest";
import { applyRestartedServer } from "./server-restart";

describe("applyRestartedServer", () => {
  afterEach(() => {
    delete window.__FERNWICK__;
  });

  it("keeps the page on the same address and switches to the new password", () => {
    window.__FERNWICK__ = { serverPassword: "old" };
    const setPassword = vi.fn();
    const reload = vi.fn();
    applyRestartedServer(
      { url: "http://127.0.0.1:4100", password: "new" },
      { url: () => "http://127.0.0.1:4100", setPassword, reload },
    );
    expect(setPassword).toHaveBeenCalledWith("new");
    expect(window.__FERNWICK__?.serverPassword).toBe("new");
    expect(reload).not.toHaveBeenCalled();
  });

  it("reloads the page when the engine came back on another address", () => {
    window.__FERNWICK__ = { serverPassword: "old" };
    const setPassword = vi.fn();
    const reload = vi.fn();
    applyRestartedServer(
      { url: "http://127.0.0.1:4200", password: "new" },
      { url: () => "http://127.0.0.1:4100", setPassword, reload },
    );
    expect(reload).toHaveBeenCalledOnce();
    expect(setPassword).not.toHaveBeenCalled();
    expect(window.__FERNWICK__?.serverPassword).toBe("old");
  });
});
