// The plain rules of the side panel's file tabs: keys, the tab shown, the large-file guard and which
// body a file tab shows.

/** What the tab rules need of the File service. */
export interface TabFiles {
  tab(path: string): string;
  pathFromTab(key: string): string | undefined;
  load?(path: string): Promise<void> | void;
}

export const contextTab = "context";
export const fileTabPrefix = "file://";

export function isFileTab(key: string | undefined): key is string {
  return !!key && key.startsWith(fileTabPrefix);
}

/** A file tab key in its one normal form; any other key unchanged. */
export function normalizeTab(key: string, file: Pick<TabFiles, "tab" | "pathFromTab">): string {
  const path = isFileTab(key) ? file.pathFromTab(key) : undefined;
  return path === undefined ? key : file.tab(path);
}

/** Every key normalised, later duplicates dropped, order kept. */
export function normalizeTabs(keys: readonly string[], file: Pick<TabFiles, "tab" | "pathFromTab">): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const key of keys) {
    const next = normalizeTab(key, file);
    if (seen.has(next)) continue;
    seen.add(next);
    result.push(next);
  }
  return result;
}

/** Opens a key in a tab set and, for a file tab, loads its file. */
export function openTab(key: string, file: TabFiles, tabs: () => { open(key: string): void }): string {
  const next = normalizeTab(key, file);
  tabs().open(next);
  const path = file.pathFromTab(next);
  if (path) void file.load?.(path);
  return next;
}

/**
 * The tab the panel shows: the context tab when active; else the active file tab; else the first
 * file tab; else the context tab when open; else nothing (the panel asks to pick a file).
 */
export function shownTab(
  tabs: { all: readonly string[]; active?: string },
  file: Pick<TabFiles, "tab" | "pathFromTab">,
): string | undefined {
  if (tabs.active === contextTab) return contextTab;
  if (isFileTab(tabs.active)) return normalizeTab(tabs.active, file);
  const first = tabs.all.find(isFileTab);
  if (first) return normalizeTab(first, file);
  if (tabs.all.includes(contextTab)) return contextTab;
  return undefined;
}

const bytesPerMegabyte = 1_048_576;
export const largeFileMegabytes = 10;

/** The size in megabytes with one decimal when a file counts as large, else nothing. */
export function largeFileSize(bytes: number | undefined): string | undefined {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return undefined;
  const megabytes = bytes / bytesPerMegabyte;
  return megabytes > largeFileMegabytes ? megabytes.toFixed(1) : undefined;
}

export interface FileRecordView {
  loaded?: boolean;
  loading?: boolean;
  error?: string;
  content?: { type: "text" | "binary"; content: string; encoding?: string; mimeType?: string };
}

export type TabBody =
  | { kind: "image"; src: string }
  | { kind: "svg" }
  | { kind: "preview"; preview: string }
  | { kind: "binary" }
  | { kind: "text" }
  | { kind: "loading" }
  | { kind: "error"; message: string }
  | { kind: "empty" };

/** Which body a file tab shows; the first matching rule wins. */
export function tabBody(
  path: string,
  record: FileRecordView | undefined,
  previewKind: (path: string) => string | undefined,
): TabBody {
  const content = record?.content;
  if (record?.loaded && content) {
    const mime = content.mimeType ?? "";
    if (content.encoding === "base64" && mime.startsWith("image/") && mime !== "image/svg+xml") {
      return { kind: "image", src: `data:${mime};base64,${content.content}` };
    }
    if (mime === "image/svg+xml") return { kind: "svg" };
    const preview = previewKind(path);
    if (preview && (preview === "drawio" || content.type === "binary")) return { kind: "preview", preview };
    if (content.type === "binary") return { kind: "binary" };
    return { kind: "text" };
  }
  if (record?.loading) return { kind: "loading" };
  if (record?.error) return { kind: "error", message: record.error };
  return { kind: "empty" };
}

/** The SVG text of a record: base64 decoded as UTF-8; nothing when it does not decode. */
export function svgText(content: { content: string; encoding?: string }): string | undefined {
  if (content.encoding !== "base64") return content.content;
  try {
    const binary = atob(content.content.replace(/\s+/g, ""));
    const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

/** The picture source of an SVG record. */
export function svgSource(content: { content: string; encoding?: string }): string {
  if (content.encoding === "base64") return `data:image/svg+xml;base64,${content.content}`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(content.content)}`;
}

/** The first two lines of a selection in a text, joined by a line feed; nothing when none are in it. */
export function selectionPreview(
  text: string | undefined,
  range: { start: number; end: number } | undefined,
): string | undefined {
  if (text === undefined || !range) return undefined;
  const start = Math.max(1, Math.min(range.start, range.end));
  const end = Math.max(range.start, range.end);
  if (end < start) return undefined;
  const lines = text.split("\n");
  const picked = lines.slice(start - 1, Math.min(end, start + 1));
  return picked.length ? picked.join("\n") : undefined;
}
