export interface CacheEntry {
  hash: string;
  html: string;
}

export const MAX_CACHE_ENTRIES = 200;

/** Rendered HTML of the whole page by cache key; insertion order is recency order. */
export const renderCache = new Map<string, CacheEntry>();

/** Stores or refreshes an entry as the newest, dropping the oldest beyond the limit. */
export function touch(key: string, entry: CacheEntry) {
  renderCache.delete(key);
  renderCache.set(key, entry);
  while (renderCache.size > MAX_CACHE_ENTRIES) {
    const oldest = renderCache.keys().next().value;
    if (oldest === undefined) break;
    renderCache.delete(oldest);
  }
}
