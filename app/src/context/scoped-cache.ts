import { createRoot } from "solid-js";

export const scopedCacheLimit = 20;
export const workspaceScope = "__workspace__";

export function scopeKey(dir: string, id: string | undefined): string {
  return `${dir}:${id ?? workspaceScope}`;
}

/** Per-session stores kept in their own reactive roots, least recently used dropped beyond 20. */
export function createScopedCache<T>(create: (dir: string, id: string | undefined) => T, limit = scopedCacheLimit) {
  const entries = new Map<string, { value: T; dispose: () => void }>();

  function load(dir: string, id: string | undefined): T {
    const key = scopeKey(dir, id);
    const hit = entries.get(key);
    if (hit) {
      entries.delete(key);
      entries.set(key, hit);
      return hit.value;
    }
    const entry = createRoot((dispose) => ({ value: create(dir, id), dispose }));
    entries.set(key, entry);
    prune(limit);
    return entry.value;
  }

  function prune(max: number) {
    while (entries.size > max) {
      const [oldest, entry] = entries.entries().next().value as [string, { dispose: () => void }];
      entry.dispose();
      entries.delete(oldest);
    }
  }

  return { load, prune, disposeAll: () => prune(0), size: () => entries.size };
}
