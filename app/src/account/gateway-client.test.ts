import { afterEach, describe, expect, it } from "vitest";
import { autoConfigureProvider, OneAPIClient, readChatStream } from "./gateway-client";
import { setOnlineFetch } from "./online-fetch";

type Token = { id: number; user_id: number; key: string; name: string; remain_quota: number };

/** A gateway that answers the login and the token routes from a token list it keeps. */
function gateway(options: {
  tokens: Token[];
  listShape?: "array" | "items";
  loginData?: unknown;
  newKey?: string | null;
}) {
  const tokens = [...options.tokens];
  const requests: Array<{ method: string; path: string; headers: Headers; body?: unknown }> = [];
  setOnlineFetch(async (input, init) => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    requests.push({
      method,
      path: url.pathname + url.search,
      headers: new Headers(init?.headers),
      body: init?.body ? JSON.parse(String(init.body)) : undefined,
    });
    if (url.pathname === "/api/user/login")
      return Response.json({ success: true, data: options.loginData === undefined ? { id: 7 } : options.loginData });
    if (url.pathname === "/api/token/" && method === "POST") {
      if (options.newKey !== null)
        tokens.unshift({
          id: 100 + tokens.length,
          user_id: 7,
          key: options.newKey ?? "sk-new",
          name: "Velmor Auto Token",
          remain_quota: 1,
        });
      return Response.json({ success: true, message: "" });
    }
    if (url.pathname === "/api/token/") {
      const page = tokens.slice(0, 10);
      return Response.json({ success: true, data: options.listShape === "items" ? { items: page } : page });
    }
    return Response.json({ success: false, message: "no route" }, { status: 404 });
  });
  return requests;
}

const older = { id: 5, user_id: 7, key: "sk-old", name: "Velmor Auto Token", remain_quota: 1 };

describe("gateway client", () => {
  afterEach(() => setOnlineFetch(undefined));

  it.each(["array", "items"] as const)(
    "takes the token just created, not an older one of the same name (list as %s)",
    async (listShape) => {
      const requests = gateway({ tokens: [older], listShape });
      const client = new OneAPIClient();
      await client.login("ann", "password1");
      const created = await client.createToken();
      expect(created).toEqual({
        success: true,
        data: { id: 101, user_id: 7, key: "sk-new", name: "Velmor Auto Token", remain_quota: 1 },
      });
      expect(client.token).toBe("sk-new");
      const post = requests.find((request) => request.method === "POST" && request.path === "/api/token/");
      expect(post?.headers.get("New-Api-User")).toBe("7");
      expect(post?.body).toEqual({ name: "Velmor Auto Token", remain_quota: 10000000000, unlimited_quota: false });
    },
  );

  it("answers without data when the new token cannot be read back", async () => {
    gateway({ tokens: [older], newKey: null });
    const client = new OneAPIClient();
    await client.login("ann", "password1");
    expect(await client.createToken()).toEqual({
      success: true,
      message: "令牌创建成功，但无法获取令牌内容，请在 Web UI 查看",
    });
    expect(client.token).toBeNull();
  });

  it("a login without a user id leaves token creation refused", async () => {
    gateway({ tokens: [], loginData: {} });
    const client = new OneAPIClient();
    expect((await client.login("ann", "password1")).success).toBe(true);
    expect(client.userId).toBeNull();
    await expect(client.createToken()).rejects.toThrow("未登录，请先调用 login()");
  });

  it("reads streamed chat pieces across chunk borders, skipping what does not parse", async () => {
    const text =
      'data: {"choices":[{"delta":{"content":"你好"}}]}\n\ndata: oops\ndata: {"choices":[{"delta":{"content":" world"}}]}\ndata: [DONE]\ndata: {"choices":[{"delta":{"content":"late"}}]}\n';
    const bytes = new TextEncoder().encode(text);
    // Split inside the multi-byte characters and inside a line.
    const cuts = [3, 20, 21, 60, bytes.length];
    let start = 0;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const end of cuts) {
          controller.enqueue(bytes.slice(start, end));
          start = end;
        }
        controller.close();
      },
    });
    const pieces: string[] = [];
    for await (const piece of readChatStream(body)) pieces.push(piece);
    expect(pieces).toEqual(["你好", " world"]);
  });

  it("turns a token into the gateway provider configuration", async () => {
    const config = await autoConfigureProvider({ token: "sk-1", username: "ann" });
    expect(config.providerID).toBe("velmor-backend");
    expect(config.apiKey).toBe("sk-1");
    expect(config.config.options.baseURL).toMatch(/\/v1$/);
    expect(Object.keys(config.config.models)).toEqual([
      "MiniMax/MiniMax-M2.7",
      "Pro/zai-org/GLM-5",
      "Pro/moonshotai/Kimi-K2.5",
    ]);
  });
});
