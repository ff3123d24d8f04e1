import { afterEach, describe, expect, it, vi } from "vitest";
import {
  getMsgToken,
  loadAuthFromLocal,
  readStoredAuth,
  saveAuthToLocal,
  storedAuthKey,
  storedAuthLifetimeMs,
} from "./stored-auth";

const login = { username: "ann", token: "sk-1", providerID: "velmor-backend" };

describe("stored login", () => {
  afterEach(() => localStorage.clear());

  it.each([
    { age: storedAuthLifetimeMs, valid: true },
    { age: storedAuthLifetimeMs + 1, valid: false },
    { age: 0, valid: true },
  ])("a login $age ms old is valid: $valid", ({ age, valid }) => {
    const now = 10_000_000_000;
    saveAuthToLocal({ ...login, loginTime: now - age });
    expect(loadAuthFromLocal(now)?.token ?? null).toBe(valid ? "sk-1" : null);
    // An expired login is removed on reading; a valid one stays.
    expect(localStorage.getItem(storedAuthKey) !== null).toBe(valid);
  });

  it("leaves unreadable text in place and logs without its content", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.setItem(storedAuthKey, "{not json sk-secret");
    expect(loadAuthFromLocal()).toBeNull();
    expect(localStorage.getItem(storedAuthKey)).toBe("{not json sk-secret");
    expect(JSON.stringify(error.mock.calls)).not.toContain("sk-secret");
    error.mockRestore();
  });

  it("the profile and the message centre read the token without the expiry test", () => {
    expect(getMsgToken()).toBe("");
    saveAuthToLocal({ ...login, loginTime: 0 });
    expect(readStoredAuth()?.username).toBe("ann");
    expect(getMsgToken()).toBe("sk-1");
    localStorage.setItem(storedAuthKey, "garbage");
    expect(getMsgToken()).toBe("");
  });
});
