// The changelog feed and the highlights shown once after an update.

export interface Highlight {
  title: string;
  description: string;
  media?: { type: "image" | "video"; src: string; alt: string };
}

export interface Release {
  tag: string;
  highlights: Highlight[];
}

/** Trimmed text of a text or a number; empty texts count as missing. */
export function getText(value: unknown): string | undefined {
  const text = typeof value === "number" ? String(value) : typeof value === "string" ? value : undefined;
  const trimmed = text?.trim();
  return trimmed ? trimmed : undefined;
}

export function normalizeVersion(version: string | undefined): string | undefined {
  const trimmed = version?.trim();
  if (!trimmed) return undefined;
  return trimmed.replace(/^[vV]/, "");
}

export function parseMedia(value: unknown, alt: string): Highlight["media"] {
  if (!value || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  const type = getText(record.type)?.toLowerCase();
  const src = getText(record.src) ?? getText(record.url);
  if ((type !== "image" && type !== "video") || !src) return undefined;
  return { type, src, alt };
}

export function parseHighlight(value: unknown): Highlight | undefined {
  if (!value || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  const title = getText(record.title);
  const description = getText(record.description) ?? getText(record.shortDescription);
  if (!title || !description) return undefined;
  const media = parseMedia(record.media, title);
  return media ? { title, description, media } : { title, description };
}

export function parseRelease(value: unknown): Release | undefined {
  if (!value || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  const tag = getText(record.tag) ?? getText(record.tag_name) ?? getText(record.name);
  if (!tag) return undefined;
  const highlights: Highlight[] = [];
  for (const entry of Array.isArray(record.highlights) ? record.highlights : []) {
    const source = getText((entry as Record<string, unknown>)?.source);
    if (!source || !source.toLowerCase().includes("desktop")) continue;
    const items = (entry as Record<string, unknown>).items;
    for (const item of Array.isArray(items) ? items : [entry]) {
      const highlight = parseHighlight(item);
      if (highlight) highlights.push(highlight);
    }
  }
  return { tag, highlights };
}

export function parseChangelog(value: unknown): Release[] | undefined {
  const list = Array.isArray(value) ? value : (value as { releases?: unknown })?.releases;
  if (!Array.isArray(list)) return undefined;
  return list.map(parseRelease).filter((release): release is Release => !!release);
}

export function sliceHighlights(releases: readonly Release[], current?: string, previous?: string): Highlight[] {
  const now = normalizeVersion(current);
  const before = normalizeVersion(previous);
  const found = now ? releases.findIndex((release) => normalizeVersion(release.tag) === now) : -1;
  const start = found < 0 ? 0 : found;
  const stop = before
    ? releases.findIndex((release, index) => index >= start && normalizeVersion(release.tag) === before)
    : -1;
  const end = stop < 0 ? releases.length : stop;
  const seen = new Set<string>();
  const result: Highlight[] = [];
  for (const release of releases.slice(start, end)) {
    for (const highlight of release.highlights) {
      const key = [
        highlight.title,
        highlight.description,
        highlight.media?.type ?? "",
        highlight.media?.src ?? "",
      ].join("\n");
      if (seen.has(key)) continue;
      seen.add(key);
      result.push(highlight);
    }
  }
  return result.slice(0, 5);
}
