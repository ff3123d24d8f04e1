import type { LoginConfig } from "./auth-gate";

/**
 * Stores the gateway credential on the agent server and makes it reload. Sent through the
 * platform's fetch, so the requests carry the server's own credentials.
 */
export async function provision(url: string, config: LoginConfig, fetch: typeof globalThis.fetch): Promise<void> {
  console.log("📡 Server URL:", url);
  console.log("🔄 应用 One API 配置...");
  try {
    const auth = await fetch(`${url}/auth/${encodeURIComponent(config.providerID)}`, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ type: "api", key: config.apiKey }),
    });
    if (!auth.ok) throw new Error(`PUT /auth failed: ${auth.status}`);
    console.log("✅ 服务器 API Key 已更新");
    const dispose = await fetch(`${url}/global/dispose`, { method: "POST" });
    if (!dispose.ok) throw new Error(`POST /global/dispose failed: ${dispose.status}`);
    console.log("✅ 服务器缓存已刷新");
  } catch (error) {
    console.error("❌ API Key 更新或缓存刷新失败:", error);
  }
}
