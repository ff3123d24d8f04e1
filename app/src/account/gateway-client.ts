// Page-side client of the product's model gateway (a One API gateway): account login, token
// creation and OpenAI-compatible chat. Every request goes through the online-services fetch.
import { getOneAPIUrl } from "../utils/online-services";
import { onlineFetch } from "./online-fetch";

export const gatewayProviderID = "velmor-backend";
export const gatewayTokenName = "Velmor Auto Token";
export const defaultGatewayModel = "MiniMax/MiniMax-M2.7";

export const gatewayModels: Record<string, { name: string }> = {
  "MiniMax/MiniMax-M2.7": { name: "MiniMax-M2.7" },
  "Pro/zai-org/GLM-5": { name: "GLM-5" },
  "Pro/moonshotai/Kimi-K2.5": { name: "Kimi-K2.5" },
};

export interface GatewayAnswer<T = unknown> {
  success?: boolean;
  message?: string;
  data?: T;
  [field: string]: unknown;
}

export interface GatewayToken {
  id: number;
  user_id: number;
  key: string;
  name: string;
  remain_quota: number;
}

export interface GatewayProviderConfig {
  providerID: string;
  name: string;
  apiKey: string;
  config: {
    npm: string;
    name: string;
    options: { baseURL: string };
    models: Record<string, { name: string }>;
  };
}

export interface ChatMessage {
  role: string;
  content: unknown;
}

const tokenWithoutContent = "令牌创建成功，但无法获取令牌内容，请在 Web UI 查看";

function tokenList(answer: GatewayAnswer): GatewayToken[] {
  const data = answer.data as unknown;
  if (Array.isArray(data)) return data as GatewayToken[];
  const items = (data as { items?: unknown } | undefined)?.items;
  return Array.isArray(items) ? (items as GatewayToken[]) : [];
}

async function json<T>(response: Response): Promise<T> {
  return (await response.json()) as T;
}

export class OneAPIClient {
  token: string | null = null;
  userId: number | null = null;

  private url(path: string) {
    return getOneAPIUrl() + path;
  }

  private userHeaders(): Record<string, string> {
    return { "Content-Type": "application/json", "New-Api-User": String(this.userId) };
  }

  async login(username: string, password: string): Promise<GatewayAnswer<{ id?: number; username?: string }>> {
    const answer = await json<GatewayAnswer<{ id?: number }>>(
      await onlineFetch()(this.url("/api/user/login"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ username, password }),
      }),
    );
    if (answer.success && answer.data?.id !== undefined && answer.data?.id !== null) this.userId = answer.data.id;
    return answer;
  }

  private async listTokens(): Promise<GatewayAnswer> {
    return json<GatewayAnswer>(
      await onlineFetch()(this.url("/api/token/?p=0&size=10"), { headers: this.userHeaders() }),
    );
  }

  /**
   * Creates a token and reads its key back. Every login makes a token of the same name, so the one
   * taken is a token of that name that was not listed before the creation (the newest of them).
   */
  async createToken(name = gatewayTokenName): Promise<GatewayAnswer<GatewayToken>> {
    if (this.userId === null) throw new Error("未登录，请先调用 login()");
    const before = await this.listTokens().catch(() => ({ success: false }) as GatewayAnswer);
    const known = new Set(before.success ? tokenList(before).map((token) => token.id) : []);
    const created = await json<GatewayAnswer>(
      await onlineFetch()(this.url("/api/token/"), {
        method: "POST",
        headers: this.userHeaders(),
        body: JSON.stringify({ name, remain_quota: 10000000000, unlimited_quota: false }),
      }),
    );
    if (!created.success) return created as GatewayAnswer<GatewayToken>;
    const after = await this.listTokens();
    const fresh = after.success
      ? tokenList(after)
          .filter((token) => token.name === name && !known.has(token.id) && token.key)
          .sort((a, b) => b.id - a.id)[0]
      : undefined;
    if (!fresh) return { success: true, message: tokenWithoutContent };
    this.token = fresh.key;
    const { id, user_id, key, remain_quota } = fresh;
    return { success: true, data: { id, user_id, key, name: fresh.name, remain_quota } };
  }

  setToken(token: string | null) {
    this.token = token;
  }

  getToken() {
    return this.token;
  }

  async register(username: string, password: string): Promise<GatewayAnswer> {
    return json<GatewayAnswer>(
      await onlineFetch()(this.url("/api/user/register?turnstile="), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          username,
          password,
          password2: password,
          email: "",
          verification_code: "",
          aff_code: null,
        }),
      }),
    );
  }

  async chat(
    messages: ChatMessage[],
    model = defaultGatewayModel,
    options: { max_tokens?: number; temperature?: number; stream?: boolean } = {},
  ) {
    const answer = await json<{ error?: { message?: string }; [field: string]: unknown }>(
      await onlineFetch()(this.url("/v1/chat/completions"), {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.token}` },
        body: JSON.stringify({
          model,
          messages,
          max_tokens: options.max_tokens ?? 4096,
          temperature: options.temperature ?? 0.7,
          stream: options.stream ?? false,
        }),
      }),
    );
    if (answer.error) throw new Error(answer.error.message);
    return answer;
  }

  async *chatStream(messages: ChatMessage[], model = defaultGatewayModel): AsyncGenerator<string> {
    if (!this.token) throw new Error("未登录");
    const response = await onlineFetch()(this.url("/v1/chat/completions"), {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.token}` },
      body: JSON.stringify({ model, messages, stream: true }),
    });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    if (!response.body) throw new Error("No response body");
    yield* readChatStream(response.body);
  }

  async getUserSelf(): Promise<GatewayAnswer> {
    return json<GatewayAnswer>(await onlineFetch()(this.url("/api/user/self"), { headers: this.userHeaders() }));
  }

  async getUserInfo(username: string, password: string) {
    return (await this.login(username, password)).data;
  }

  async updateSelf(
    username: string,
    password: string,
    changes: { display_name?: string; password?: string },
  ): Promise<GatewayAnswer> {
    const login = await this.login(username, password);
    if (!login.success) return { success: false, message: "当前密码错误" };
    const body: Record<string, string> = {};
    if (changes.display_name !== undefined) body.display_name = changes.display_name;
    if (changes.password) body.password = changes.password;
    return json<GatewayAnswer>(
      await onlineFetch()(this.url("/api/user/self"), {
        method: "PUT",
        headers: this.userHeaders(),
        body: JSON.stringify(body),
      }),
    );
  }
}

/** The text pieces of an OpenAI-style event stream, read line by line across chunk borders. */
export async function* readChatStream(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      buffer += done ? decoder.decode() : decoder.decode(value, { stream: true });
      let newline = buffer.indexOf("\n");
      while (newline >= 0) {
        const line = buffer.slice(0, newline).replace(/\r$/, "");
        buffer = buffer.slice(newline + 1);
        newline = buffer.indexOf("\n");
        if (!line.startsWith("data: ")) continue;
        const payload = line.slice(6);
        if (payload === "[DONE]") return;
        try {
          const content = (JSON.parse(payload) as { choices?: Array<{ delta?: { content?: string } }> }).choices?.[0]
            ?.delta?.content;
          if (content) yield content;
        } catch {
          // A payload that is not JSON carries nothing to show.
        }
      }
      if (done) return;
    }
  } finally {
    reader.releaseLock();
  }
}

/** The one client of the page. */
export const oneApiClient = new OneAPIClient();

/** The provider configuration that a gateway token becomes. */
export async function autoConfigureProvider(login: {
  token: string;
  username: string;
}): Promise<GatewayProviderConfig> {
  return {
    providerID: gatewayProviderID,
    name: "Velmor Backend",
    apiKey: login.token,
    config: {
      npm: "@ai-sdk/openai-compatible",
      name: "Velmor Backend",
      options: { baseURL: `${getOneAPIUrl()}/v1` },
      models: Object.fromEntries(Object.entries(gatewayModels).map(([id, model]) => [id, { name: model.name }])),
    },
  };
}
