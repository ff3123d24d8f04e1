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

interface DeepLinkGlobal {
  deepLinks?: string[];
}

/** Takes the queued links and empties the queue, so that a later mount does not open them again. */
export function takeQueuedLinks(global: DeepLinkGlobal | undefined): string[] {
  const links = global?.deepLinks ?? [];
  if (links.length > 0 && global) global.deepLinks = [];
  return links;
}
