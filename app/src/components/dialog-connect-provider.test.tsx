import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeEngine, type Answer } from "../context/global-sync/fake-engine";
import { DialogConnectProvider } from "./dialog-connect-provider";
import { DialogSelectProvider } from "./dialog-select-provider";
import { $, $$, must, showOnEngine } from "./dialog-test-support";

vi.setConfig({ testTimeout: 20_000 });

const catalogue = {
  all: [
    { id: "zeta", name: "Zeta AI", models: {} },
    { id: "openai", name: "OpenAI", models: {} },
    { id: "alpha", name: "Alpha", models: {} },
    { id: "anthropic", name: "Anthropic", models: {} },
    { id: "fernwick", name: "Fernwick", models: {} },
  ],
  connected: [],
  default: {},
};

function engine(extra: Record<string, Answer> = {}) {
  const bodies: Record<string, unknown[]> = {};
  const record = (_key: string, answer: Answer) => async (url: URL) => {
    void url;
    return typeof answer === "function" ? (answer as (url: URL) => unknown)(url) : answer;
  };
  const fake = fakeEngine({
    "GET /global/health": { healthy: true },
    "GET /path": { home: "/home/ann", directory: "/home/ann" },
    "GET /provider": catalogue,
    "GET /provider/auth": { anthropic: [{ type: "oauth", label: "Claude Pro/Max" }, { type: "api", label: "API key" }], zeta: [] },
    "GET /global/config": {},
    "GET /project": [],
    "POST /global/dispose": true,
    ...Object.fromEntries(Object.entries(extra).map(([key, answer]) => [key, record(key, answer)])),
  });
  // Read the JSON bodies the dialogs send.
  const original = fake.fetch;
  fake.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = input as Request;
    if (request.method !== "GET") {
      const key = `${request.method} ${new URL(request.url).pathname}`;
      const text = await request.clone().text();
      (bodies[key] ??= []).push(text ? JSON.parse(text) : undefined);
    }
    return original(input, init);
  }) as typeof globalThis.fetch;
  return { fake, bodies };
}

describe("provider chooser", () => {
  afterEach(cleanup);

  it("lists popular providers first in their order, then the custom entry and the others by name", async () => {
    const { fake } = engine();
    showOnEngine(fake, () => <DialogSelectProvider />);
    await waitFor(() => expect($$('[data-slot="provider-row"]').length).toBe(6));
    expect($$('[data-slot="provider-row"]').map((row) => row.dataset.provider)).toEqual(["fernwick", "anthropic", "openai", "_custom", "alpha", "zeta"]);
    expect($$('[data-slot="list-header"]').map((header) => header.textContent)).toEqual(["Popular", "Other"]);
    expect($('[data-provider="fernwick"]')?.textContent).toContain("Recommended");
    expect($('[data-provider="anthropic"]')?.textContent).toContain("Direct access to Claude models");
  });
});

describe("connecting a provider", () => {
  afterEach(cleanup);

  it("connects by API key with the key trimmed, reloads the engine and says so", async () => {
    const { fake, bodies } = engine({ "PUT /auth/zeta": true });
    showOnEngine(fake, () => <DialogConnectProvider provider="zeta" />);
    const input = await waitFor(() => must('input[name="apiKey"]') as HTMLInputElement);
    fireEvent.click($('[data-action="submit"]')!);
    await waitFor(() => expect(document.body.textContent).toContain("API key is required"));
    fireEvent.input(input, { target: { value: "  sk-zeta-123\n" } });
    fireEvent.click($('[data-action="submit"]')!);
    await waitFor(() => expect(document.body.textContent).toContain("Zeta AI connected"));
    expect(bodies["PUT /auth/zeta"]).toEqual([{ type: "api", key: "sk-zeta-123" }]);
    expect(bodies["POST /global/dispose"]).toHaveLength(1);
    await waitFor(() => expect($('[data-component="dialog-connect-provider"]')).toBeNull());
  });

  it("a refused key keeps the dialog open with an error toast and does not reload", async () => {
    const { fake, bodies } = engine({ "PUT /auth/zeta": () => Promise.reject(new TypeError("Load failed")) });
    showOnEngine(fake, () => <DialogConnectProvider provider="zeta" />);
    fireEvent.input(await waitFor(() => must('input[name="apiKey"]')), { target: { value: "sk" } });
    fireEvent.click($('[data-action="submit"]')!);
    await waitFor(() => expect(document.body.textContent).toContain("Request failed"));
    expect(bodies["POST /global/dispose"]).toBeUndefined();
    expect($('[data-component="dialog-connect-provider"]')).toBeTruthy();
  });

  it("shows the OAuth progress for a full second, then the code form; back returns to the method list", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake } = engine({ "POST /provider/anthropic/oauth/authorize": { url: "https://sign.in/x", method: "code", instructions: "" } });
    const openLink = vi.fn();
    showOnEngine(fake, () => <DialogConnectProvider provider="anthropic" />, { platform: { openLink } });
    await waitFor(() => expect($$('[data-slot="method"]').map((row) => row.textContent)).toEqual(["Claude Pro/Max", "API key"]));
    fireEvent.click($$('[data-slot="list-item"]')[0]);
    await waitFor(() => expect(document.body.textContent).toContain("Authorization in progress..."));
    expect(document.body.textContent).toContain("Login with Claude Pro/Max");
    await vi.advanceTimersByTimeAsync(500);
    expect(document.body.textContent).toContain("Authorization in progress...");
    await vi.advanceTimersByTimeAsync(600);
    await waitFor(() => expect($('input[name="code"]')).toBeTruthy());
    expect(openLink).toHaveBeenCalledWith("https://sign.in/x");
    fireEvent.click($('[data-action="back"]')!);
    await waitFor(() => expect($$('[data-slot="method"]').length).toBe(2));
    // From the API-key form of the second method, back returns to the list as well.
    fireEvent.click($$('[data-slot="list-item"]')[1]);
    await waitFor(() => expect($('input[name="apiKey"]')).toBeTruthy());
    fireEvent.click($('[data-action="back"]')!);
    await waitFor(() => expect($$('[data-slot="method"]').length).toBe(2));
    vi.useRealTimers();
  });
});
