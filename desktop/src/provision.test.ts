import { describe, expect, it, vi } from "vitest";
import { provision } from "./provision";

describe("provisioning the agent server", () => {
  it.each([
    { name: "both succeed", statuses: [200, 204], calls: 2, error: undefined },
    { name: "the credential is refused", statuses: [401], calls: 1, error: "PUT /auth failed: 401" },
    { name: "the dispose fails", statuses: [200, 500], calls: 2, error: "POST /global/dispose failed: 500" },
  ])("$name", async ({ statuses, calls, error }) => {
    const logged: unknown[][] = [];
    const log = vi.spyOn(console, "log").mockImplementation((...args) => void logged.push(args));
    const failed = vi.spyOn(console, "error").mockImplementation((...args) => void logged.push(args));
    const answers = [...statuses];
    const fetch = vi.fn(async () => new Response(null, { status: answers.shift() }));
    await provision(
      "http://127.0.0.1:4096",
      { providerID: "velmor-backend", apiKey: "sk-secret-token" },
      fetch as unknown as typeof globalThis.fetch,
    );
    expect(fetch).toHaveBeenCalledTimes(calls);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:4096/auth/velmor-backend");
    expect(JSON.parse(init.body as string)).toEqual({ type: "api", key: "sk-secret-token" });
    if (error) expect(String((failed.mock.calls[0] as unknown[])[1])).toContain(error);
    else expect(failed).not.toHaveBeenCalled();
    expect(JSON.stringify(logged.map((args) => args.map(String)))).not.toContain("sk-secret-token");
    log.mockRestore();
    failed.mockRestore();
  });

  it("keeps a provider id from leaving its path segment", async () => {
    const fetch = vi.fn(async () => new Response(null, { status: 200 }));
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    await provision(
      "http://h",
      { providerID: "../global/config", apiKey: "k" },
      fetch as unknown as typeof globalThis.fetch,
    );
    expect((fetch.mock.calls[0] as unknown as [string])[0]).toBe("http://h/auth/..%2Fglobal%2Fconfig");
  });
});
