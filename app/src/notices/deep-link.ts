// Deep links of the form velmor://open-project?directory=<percent-encoded absolute folder>.

export function parseDeepLink(url: string): string | undefined {
  if (!url.startsWith("velmor://")) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return undefined;
  }
  if (parsed.host !== "open-project") return undefined;
  const directory = parsed.searchParams.get("directory");
  return directory || undefined;
}

/** A folder a link may open: an absolute path (POSIX, drive or network form). */
export function isAbsoluteFolder(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

/** What a path names on disk, or nothing when it names nothing that can be read. */
export type PathKind = "directory" | "file" | undefined;

export type FolderRefusal = "parent" | "relative" | "missing" | "notFolder";

export type LinkedFolder = { directory: string } | { refused: FolderRefusal; path: string };

// POSIX paths separate with "/" only (a backslash is part of a name there); drive and network paths
// with either.
const segmentsOf = (path: string) => path.split(path.startsWith("/") ? /\/+/ : /[\\/]+/);

/**
 * The absolute folder path with doubled separators, "." segments and trailing separators removed.
 * Only for paths already known to be absolute and free of ".." segments.
 */
export function normalizeFolder(path: string): string {
  const segments = segmentsOf(path).filter((segment) => segment && segment !== ".");
  if (path.startsWith("/")) return `/${segments.join("/")}`;
  if (path.startsWith("\\\\")) return `\\\\${segments.join("\\")}`;
  const [drive, ...rest] = segments;
  return `${drive}\\${rest.join("\\")}`;
}

/**
 * A folder named by a link from outside the app, before anything is shown for it: a path that climbs
 * with "..", is not absolute, or (when `kind` can look) is not an existing folder is refused.
 */
export async function checkLinkedFolder(
  path: string,
  kind?: (path: string) => Promise<PathKind>,
): Promise<LinkedFolder> {
  if (segmentsOf(path).includes("..")) return { refused: "parent", path };
  if (!isAbsoluteFolder(path)) return { refused: "relative", path };
  const directory = normalizeFolder(path);
  if (!kind) return { directory };
  const found = await kind(directory).catch(() => undefined);
  if (found === "directory") return { directory };
  return { refused: found === "file" ? "notFolder" : "missing", path: directory };
}

interface DeepLinkGlobal {
  deepLinks?: string[];
}

/** Takes the queued links and empties the queue, so that a later mount does not open them again. */
export function takeQueuedLinks(global: DeepLinkGlobal | undefined): string[] {
  const links = global?.deepLinks ?? [];
  if (links.length > 0 && global) global.deepLinks = [];
  return links;
}
