// The server list's order, health probes and the "looks complete" test of a typed address.
import { createFernwickClient } from "../sdk/client";
import { normalizeServerUrl } from "../context/server/server-url";

export interface ServerStatus {
  healthy: boolean;
  version?: string;
}

export const healthTimeoutMs = 3_000;
export const healthRefreshMs = 10_000;

/**
 * The active address first, then the server the app started with (never in the list, so without
 * it a user who switched away could not pick it again), then every other listed address.
 */
export function serverItems(active: string, list: readonly string[], started = ""): string[] {
  const items: string[] = [];
  for (const url of [active, started, ...list]) if (url && !items.includes(url)) items.push(url);
  return items;
}

/** The current server first; then known healthy, not yet checked, known unhealthy; ties keep their order. */
export function orderServers(
  items: readonly string[],
  current: string | undefined,
  status: Record<string, ServerStatus | undefined>,
): string[] {
  const rank = (url: string) => {
    if (url === current) return 0;
    const known = status[url];
    if (!known) return 2;
    return known.healthy ? 1 : 3;
  };
  return items
    .map((url, index) => ({ url, index }))
    .sort((a, b) => rank(a.url) - rank(b.url) || a.index - b.index)
    .map((item) => item.url);
}

/** Whether a typed address is worth a preview check: a host with a dot or a colon, or a local one. */
export function looksComplete(text: string): boolean {
  const url = normalizeServerUrl(text);
  if (!url) return false;
  const host = url.replace(/^https?:\/\//, "").split("/")[0];
  if (!host) return false;
  return host.includes("localhost") || host.startsWith("127.0.0.1") || host.includes(".") || host.includes(":");
}

/**
 * One health check of an address. It goes through the given fetch, which adds the agent server's
 * credentials only for the server they belong to; every other address is probed without any.
 */
export async function checkHealth(url: string, fetch: typeof globalThis.fetch): Promise<ServerStatus> {
  try {
    const client = createFernwickClient({ baseUrl: url, fetch, signal: AbortSignal.timeout(healthTimeoutMs) });
    const answer = await client.global.health();
    const data = answer.data as { healthy?: boolean; version?: string } | undefined;
    return { healthy: data?.healthy === true, version: data?.version };
  } catch {
    return { healthy: false };
  }
}
