import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeEngine, type Answer } from "../context/global-sync/fake-engine";
import { DialogConnectProvider } from "./dialog-connect-provider";
import { DialogCustomProvider } from "./dialog-custom-provider";
import { DialogSelectProvider } from "./dialog-select-provider";
import { $, $$, must, showOnEngine } from "../components/dialog-test-support";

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
    "GET /provider/auth": {
      anthropic: [
        { type: "oauth", label: "Claude Pro/Max" },
        { type: "api", label: "API key" },
      ],
      zeta: [],
    },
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
    expect($$('[data-slot="provider-row"]').map((row) => row.dataset.provider)).toEqual([
      "fernwick",
      "anthropic",
      "openai",
      "_custom",
      "alpha",
      "zeta",
    ]);
    expect($$('[data-slot="list-header"]').map((header) => header.textContent)).toEqual(["Popular", "Other"]);
    expect($('[data-provider="fernwick"]')?.textContent).toContain("Recommended");
    expect($('[data-provider="anthropic"]')?.textContent).toContain("Direct access to Claude models");
  });

  it("marks the providers that are connected", async () => {
    const { fake } = engine({ "GET /provider": { ...catalogue, connected: ["zeta"] } });
    showOnEngine(fake, () => <DialogSelectProvider />);
    await waitFor(() =>
      expect($$('[data-slot="provider-row"][data-connected]').map((row) => row.dataset.provider)).toEqual(["zeta"]),
    );
    expect($('[data-provider="zeta"]')?.textContent).toContain("Connected");
    expect($('[data-provider="alpha"]')?.textContent).not.toContain("Connected");
  });

  it.each([
    ["a provider's connection dialog", "zeta", '[data-component="dialog-connect-provider"]'],
    ["the custom-provider form", "_custom", '[data-component="dialog-custom-provider"]'],
  ])("the back arrow of %s returns to the list", async (_name, provider, form) => {
    const { fake } = engine();
    showOnEngine(fake, () => <DialogSelectProvider />);
    fireEvent.click(await waitFor(() => must(`[data-slot="provider-row"][data-provider="${provider}"]`)));
    await waitFor(() => must(form));
    fireEvent.click(must(`[data-action="back"]`));
    await waitFor(() => expect($$('[data-slot="provider-row"]').length).toBe(6));
    expect($(form)).toBeNull();
  });
});

describe("leaving a connection dialog", () => {
  afterEach(cleanup);
  const back = vi.fn();

  it.each([
    [
      "a provider with one method",
      () => <DialogConnectProvider provider="zeta" onBack={back} />,
      '[data-component="dialog-connect-provider"]',
    ],
    [
      "the custom-provider form",
      () => <DialogCustomProvider onBack={back} />,
      '[data-component="dialog-custom-provider"]',
    ],
  ])("the back arrow of %s calls its opener's onBack", async (_name, render, form) => {
    back.mockClear();
    const { fake } = engine();
    showOnEngine(fake, render);
    await waitFor(() => must(form));
    fireEvent.click(must(`[data-action="back"]`));
    expect(back).toHaveBeenCalledTimes(1);
  });
});

describe("connecting a provider", () => {
  afterEach(cleanup);

  it("connects by API key with the key trimmed, reloads the engine and says so", async () => {
    const { fake, bodies } = engine({ "PUT /auth/zeta": true });
    showOnEngine(fake, () => <DialogConnectProvider provider="zeta" onBack={() => {}} />);
    const input = await waitFor(() => must('input[name="apiKey"]') as HTMLInputElement);
    expect(input.type).toBe("password");
    expect($('[data-action="disconnect"]')).toBeNull();
    fireEvent.click($('[data-action="submit"]')!);
    await waitFor(() => expect(document.body.textContent).toContain("API key is required"));
    fireEvent.input(input, { target: { value: "  sk-zeta-123\n" } });
    fireEvent.click($('[data-action="submit"]')!);
    await waitFor(() => expect(document.body.textContent).toContain("Zeta AI connected"));
    expect(bodies["PUT /auth/zeta"]).toEqual([{ type: "api", key: "sk-zeta-123" }]);
    expect(bodies["POST /global/dispose"]).toHaveLength(1);
    await waitFor(() => expect($('[data-component="dialog-connect-provider"]')).toBeNull());
  });

  it("a connected provider takes a new key, or is disconnected", async () => {
    const { fake, bodies } = engine({
      "GET /provider": { ...catalogue, connected: ["zeta"] },
      "PUT /auth/zeta": true,
      "DELETE /auth/zeta": true,
    });
    showOnEngine(fake, () => <DialogConnectProvider provider="zeta" onBack={() => {}} />);
    await waitFor(() =>
      expect($('[data-slot="api-key-description"]')?.textContent).toBe(
        "Zeta AI is connected. Enter a new API key to replace the one in use.",
      ),
    );
    fireEvent.click(must('[data-action="disconnect"]'));
    await waitFor(() => expect(document.body.textContent).toContain("Zeta AI disconnected"));
    expect(bodies["DELETE /auth/zeta"]).toHaveLength(1);
    expect(bodies["PUT /auth/zeta"]).toBeUndefined();
    expect(bodies["POST /global/dispose"]).toHaveLength(1);
    await waitFor(() => expect($('[data-component="dialog-connect-provider"]')).toBeNull());
  });

  it("a refused key keeps the dialog open with an error toast and does not reload", async () => {
    const { fake, bodies } = engine({ "PUT /auth/zeta": () => Promise.reject(new TypeError("Load failed")) });
    showOnEngine(fake, () => <DialogConnectProvider provider="zeta" onBack={() => {}} />);
    fireEvent.input(await waitFor(() => must('input[name="apiKey"]')), { target: { value: "sk" } });
    fireEvent.click($('[data-action="submit"]')!);
    await waitFor(() => expect(document.body.textContent).toContain("Request failed"));
    expect(bodies["POST /global/dispose"]).toBeUndefined();
    expect($('[data-component="dialog-connect-provider"]')).toBeTruthy();
  });

  it("shows the OAuth progress for a full second, then the code form; back returns to the method list", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake } = engine({
      "POST /provider/anthropic/oauth/authorize": { url: "https://sign.in/x", method: "code", instructions: "" },
    });
    const openLink = vi.fn();
    showOnEngine(fake, () => <DialogConnectProvider provider="anthropic" onBack={() => {}} />, {
      platform: { openLink },
    });
    await waitFor(() =>
      expect($$('[data-slot="method"]').map((row) => row.textContent)).toEqual(["Claude Pro/Max", "API key"]),
    );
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

describe("where the keyboard goes in a connection dialog", () => {
  afterEach(cleanup);

  it.each([
    ["the key field of a provider with one method", "zeta", undefined, 'input[name="apiKey"]'],
    ["the key field of a method chosen from the list", "anthropic", 1, 'input[name="apiKey"]'],
    ["the code field of an OAuth sign-in", "anthropic", 0, 'input[name="code"]'],
  ])("%s takes the focus when it appears", async (_name, provider, choice, field) => {
    const { fake } = engine({
      "POST /provider/anthropic/oauth/authorize": { url: "https://sign.in/x", method: "code", instructions: "" },
    });
    showOnEngine(fake, () => <DialogConnectProvider provider={provider} onBack={() => {}} />, {
      platform: { openLink: () => {} },
    });
    if (choice !== undefined) {
      await waitFor(() => expect($$('[data-slot="list-item"]').length).toBe(2));
      fireEvent.click($$('[data-slot="list-item"]')[choice]);
    }
    const input = await waitFor(() => must(field), { timeout: 3000 });
    await waitFor(() => expect(document.activeElement).toBe(input));
  });
});

describe("adding a custom provider", () => {
  afterEach(cleanup);

  it("stores the key, writes the entry, reloads the engine and says so", async () => {
    const { fake, bodies } = engine({ "PUT /auth/mine": true, "PATCH /global/config": {} });
    showOnEngine(fake, () => <DialogCustomProvider onBack={() => {}} />);
    const field = (name: string, value: string) =>
      fireEvent.input(must(`input[name="${name}"]`), { target: { value } });
    await waitFor(() => must('input[name="providerID"]'));
    expect((must('input[name="apiKey"]') as HTMLInputElement).type).toBe("password");
    field("providerID", "mine");
    field("name", "My Server");
    field("baseURL", "http://127.0.0.1:9/v1");
    field("apiKey", "sk-mine");
    field("model-id", "m1");
    field("model-name", "M1");
    fireEvent.click(must('[data-action="submit"]'));
    await waitFor(() => expect(document.body.textContent).toContain("My Server connected"), { timeout: 10_000 });
    expect(bodies["PUT /auth/mine"]).toEqual([{ type: "api", key: "sk-mine" }]);
    expect(bodies["PATCH /global/config"]).toEqual([
      {
        provider: {
          mine: {
            npm: "@ai-sdk/openai-compatible",
            name: "My Server",
            options: { baseURL: "http://127.0.0.1:9/v1" },
            models: { m1: { name: "M1" } },
          },
        },
        disabled_providers: [],
      },
    ]);
    expect(bodies["POST /global/dispose"]).toHaveLength(1);
  });

  it.each([
    ["the provider id", { providerID: "My Prov" }, "providerID"],
    ["the base URL", { baseURL: "127.0.0.1:9/v1" }, "baseURL"],
    ["a model row's name", { "model-name": "" }, "model-name"],
  ])("a failed submission gives the keyboard to the first marked field: %s", async (_name, change, expected) => {
    const { fake, bodies } = engine();
    showOnEngine(fake, () => <DialogCustomProvider onBack={() => {}} />);
    const field = (name: string, value: string) =>
      fireEvent.input(must(`input[name="${name}"]`), { target: { value } });
    await waitFor(() => must('input[name="providerID"]'));
    const filled: Record<string, string> = {
      providerID: "mine",
      name: "Mine",
      baseURL: "http://127.0.0.1:9/v1",
      "model-id": "m1",
      "model-name": "M1",
      ...change,
    };
    for (const [name, value] of Object.entries(filled)) field(name, value);
    must('[data-action="submit"]').focus();
    fireEvent.click(must('[data-action="submit"]'));
    await waitFor(() => expect((document.activeElement as HTMLInputElement | null)?.name).toBe(expected));
    expect(document.activeElement?.getAttribute("aria-invalid")).toBe("true");
    expect(bodies["PATCH /global/config"]).toBeUndefined();
  });

  it("adds and removes model and header rows, and sends the rows that stay", async () => {
    const { fake, bodies } = engine({ "PATCH /global/config": {} });
    showOnEngine(fake, () => <DialogCustomProvider onBack={() => {}} />);
    const fill = (selector: string, value: string) => fireEvent.input(must(selector), { target: { value } });
    const button = (label: string) =>
      [...document.querySelectorAll("button")].find((item) => item.textContent?.includes(label))!;
    await waitFor(() => must('input[name="providerID"]'));
    fill('input[name="providerID"]', "mine");
    fill('input[name="name"]', "Mine");
    fill('input[name="baseURL"]', "http://127.0.0.1:9/v1");
    const remove = (row: string) => document.querySelectorAll<HTMLButtonElement>(`[data-slot="${row}"] button`);
    expect(remove("model-row")[0].disabled).toBe(true);
    fireEvent.click(button("Add model"));
    fireEvent.click(button("Add header"));
    const models = document.querySelectorAll<HTMLInputElement>('input[name="model-id"]');
    const names = document.querySelectorAll<HTMLInputElement>('input[name="model-name"]');
    expect(models).toHaveLength(2);
    fireEvent.input(models[0], { target: { value: "gone" } });
    fireEvent.input(names[0], { target: { value: "Gone" } });
    fireEvent.input(models[1], { target: { value: "kept" } });
    fireEvent.input(names[1], { target: { value: "Kept" } });
    fill('input[name="header-name"]', "X-Team");
    fill('input[name="header-value"]', "blue");
    fireEvent.click(remove("model-row")[0]);
    expect(document.querySelectorAll('input[name="model-id"]')).toHaveLength(1);
    expect(remove("model-row")[0].disabled).toBe(true);
    fireEvent.click(remove("header-row")[1]);
    fireEvent.click(must('[data-action="submit"]'));
    await waitFor(() => expect(bodies["PATCH /global/config"]).toHaveLength(1));
    expect(bodies["PATCH /global/config"][0]).toMatchObject({
      provider: {
        mine: { options: { headers: { "X-Team": "blue" } }, models: { kept: { name: "Kept" } } },
      },
    });
    expect(Object.keys((bodies["PATCH /global/config"][0] as any).provider.mine.models)).toEqual(["kept"]);
  });

  it("clears a field's message as soon as the field is filled after a failed submission", async () => {
    const { fake, bodies } = engine();
    showOnEngine(fake, () => <DialogCustomProvider onBack={() => {}} />);
    const field = (name: string, value: string) =>
      fireEvent.input(must(`input[name="${name}"]`), { target: { value } });
    await waitFor(() => must('input[name="providerID"]'));
    fireEvent.click(must('[data-action="submit"]'));
    await waitFor(() => expect(document.body.textContent).toContain("Provider ID is required"));
    expect(document.body.textContent).toContain("Base URL is required");
    field("providerID", "mine");
    expect(document.body.textContent).not.toContain("Provider ID is required");
    expect(document.body.textContent).toContain("Base URL is required");
    field("baseURL", "ftp://x");
    expect(document.body.textContent).toContain("Must start with http:// or https://");
    expect(bodies["PUT /auth/mine"]).toBeUndefined();
  });
});
