// Switching an MCP server on or off, and the plain rules of the status views.
import { createSignal } from "solid-js";

export type McpState = "connected" | "disabled" | "failed" | "needs_auth" | "needs_client_registration";
export interface McpEntry {
  status: McpState | string;
  error?: string;
}
export type McpStatusMap = Record<string, McpEntry>;

export interface McpClient {
  mcp: {
    connect(input: { name: string }): Promise<unknown>;
    disconnect(input: { name: string }): Promise<unknown>;
    status(): Promise<{ data?: unknown }>;
  };
}

export const mcpRows = (map: McpStatusMap | undefined) =>
  Object.entries(map ?? {})
    .map(([name, entry]) => ({ name, status: entry?.status, error: entry?.error }))
    .sort((a, b) => a.name.localeCompare(b.name));

export const connectedCount = (map: McpStatusMap | undefined) =>
  Object.values(map ?? {}).filter((entry) => entry?.status === "connected").length;

/** One switch at a time: connect or disconnect, then reload the map; a failure keeps the old map. */
export function createMcpToggle(options: {
  client: () => McpClient;
  map: () => McpStatusMap | undefined;
  replace: (map: McpStatusMap) => void;
  onError?: (error: unknown) => void;
}) {
  const [loading, setLoading] = createSignal<string | undefined>();
  async function toggle(name: string) {
    if (loading()) return;
    setLoading(name);
    try {
      const client = options.client();
      if (options.map()?.[name]?.status === "connected") await client.mcp.disconnect({ name });
      else await client.mcp.connect({ name });
      const result = await client.mcp.status();
      if (result?.data) options.replace(result.data as McpStatusMap);
    } catch (error) {
      options.onError?.(error);
    } finally {
      setLoading(undefined);
    }
  }
  return { loading, toggle };
}

export type HealthRecord = { healthy: boolean; version?: string };
export type HealthClient = { global: { health(): Promise<{ data?: unknown }> } };

/** A server's health within three seconds; every failure reads as unhealthy. */
export async function checkHealth(
  makeClient: (signal: AbortSignal) => HealthClient,
  timeoutMs = 3000,
): Promise<HealthRecord> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const result = await Promise.race([
      makeClient(controller.signal).global.health(),
      new Promise<never>((_, reject) =>
        controller.signal.addEventListener("abort", () => reject(new Error("timeout"))),
      ),
    ]);
    const data = result?.data as { healthy?: unknown; version?: unknown } | undefined;
    return { healthy: data?.healthy === true, ...(typeof data?.version === "string" ? { version: data.version } : {}) };
  } catch {
    return { healthy: false };
  } finally {
    clearTimeout(timer);
  }
}

/** The active server first; then healthy, unchecked and unhealthy ones, ties in list order. */
export function orderServers(active: string, list: readonly string[], status: Record<string, HealthRecord>): string[] {
  const others = list.filter((url) => url !== active);
  const rank = (url: string) => (status[url] === undefined ? 1 : status[url].healthy ? 0 : 2);
  const sorted = others
    .map((url, index) => ({ url, index }))
    .sort((a, b) => rank(a.url) - rank(b.url) || a.index - b.index);
  return [...(active ? [active] : []), ...sorted.map((item) => item.url)];
}

export type DotTone = "success" | "critical" | "unknown";

/** The colour of the status button's dot. */
export function overallTone(activeHealthy: boolean | undefined, map: McpStatusMap | undefined): DotTone {
  const mcpOk = Object.values(map ?? {}).every(
    (entry) => entry?.status === "connected" || entry?.status === "disabled",
  );
  if (activeHealthy === true && mcpOk) return "success";
  if (activeHealthy !== undefined) return "critical";
  return "unknown";
}

export const toneColour: Record<DotTone | "warning", string> = {
  success: "var(--icon-success-base)",
  critical: "var(--icon-critical-base)",
  unknown: "var(--border-weak-base)",
  warning: "var(--icon-warning-base)",
};

export function mcpTone(status: string | undefined): string | undefined {
  if (status === "connected") return toneColour.success;
  if (status === "failed") return toneColour.critical;
  if (status === "disabled") return toneColour.unknown;
  if (status === "needs_auth" || status === "needs_client_registration") return toneColour.warning;
  return undefined;
}
