// Paths on the agent server's machine in one slash form: POSIX, drive ("C:/") and network ("//") paths.
import fuzzysort from "fuzzysort";

export function normalize(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  if (/^\/\/[^/]/.test(slashed) || slashed === "//") return "//" + slashed.slice(2).replace(/\/+/g, "/");
  return slashed.replace(/\/+/g, "/");
}

export function normalizeDriveRoot(path: string): string {
  const result = normalize(path);
  return /^[A-Za-z]:$/.test(result) ? `${result}/` : result;
}

export function trimTrailing(path: string): string {
  const result = normalizeDriveRoot(path);
  if (result === "/" || result === "//" || /^[A-Za-z]:\/$/.test(result)) return result;
  return result.replace(/\/+$/, "");
}

export function join(base: string, relative: string): string {
  const left = base ? trimTrailing(base) : "";
  const right = relative.trim().replace(/^\/+/, "");
  if (left && right) return left.endsWith("/") ? left + right : `${left}/${right}`;
  return left || right;
}

export function rootOf(path: string): string {
  if (path.startsWith("//")) return "//";
  if (path.startsWith("/")) return "/";
  const drive = /^([A-Za-z]:)\//.exec(path);
  return drive ? `${drive[1]}/` : "";
}

export function display(path: string, home: string | undefined): string {
  if (!home) return path;
  const lower = path.toLowerCase();
  const homeLower = home.toLowerCase();
  if (lower === homeLower) return "~";
  if (lower.startsWith(`${homeLower}/`)) return `~${path.slice(home.length)}`;
  return path;
}

export function parentOf(path: string): string {
  if (path === "/" || path === "//" || /^[A-Za-z]:\/$/.test(path)) return path;
  const index = path.lastIndexOf("/");
  if (index <= 0) return "/";
  const parent = path.slice(0, index);
  return /^[A-Za-z]:$/.test(parent) ? `${parent}/` : parent;
}

export interface Scope {
  base: string;
  path: string;
}

export function scoped(input: string, start: string | undefined, home: string | undefined): Scope | undefined {
  if (!start) return undefined;
  const text = normalizeDriveRoot(input.trim());
  const homeBase = home || start;
  let scope: Scope;
  if (!text) scope = { base: start, path: "" };
  else if (text === "~") scope = { base: homeBase, path: "" };
  else if (text.startsWith("~/")) scope = { base: homeBase, path: text.slice(2) };
  else if (rootOf(text)) scope = { base: rootOf(text), path: text.slice(rootOf(text).length) };
  else scope = { base: start, path: text };
  return { base: trimTrailing(scope.base), path: scope.path };
}

export interface DirectoryEntry {
  name: string;
  absolute: string;
}

export interface DirectorySource {
  list(directory: string): Promise<DirectoryEntry[]>;
  search(directory: string, query: string): Promise<string[]>;
}

const unique = (items: string[]) => [...new Set(items)];

/** Folder suggestions for a typed text: a server search, or a walk of a typed path. */
export function createDirectorySearch(
  source: DirectorySource,
  start: () => string | undefined,
  home: () => string | undefined,
) {
  const cache = new Map<string, Promise<DirectoryEntry[]>>();

  function dirs(directory: string): Promise<DirectoryEntry[]> {
    const key = trimTrailing(directory);
    let listing = cache.get(key);
    if (!listing) {
      listing = source
        .list(key)
        .then((entries) =>
          entries.map((entry) => ({ name: entry.name, absolute: trimTrailing(normalizeDriveRoot(entry.absolute)) })),
        )
        .catch(() => []);
      cache.set(key, listing);
    }
    return listing;
  }

  async function match(directory: string, query: string, limit: number): Promise<string[]> {
    const entries = await dirs(directory);
    if (!query) return entries.slice(0, limit).map((entry) => entry.absolute);
    return fuzzysort.go(query, entries, { key: "name", limit }).map((result) => result.obj.absolute);
  }

  async function directories(input: string): Promise<string[]> {
    const scope = scoped(input, start(), home());
    if (!scope) return [];
    const text = normalizeDriveRoot(input.trim());
    const isPath = text.startsWith("~") || !!rootOf(text) || text.includes("/");
    if (!isPath) {
      const found = await source.search(scope.base, scope.path).catch(() => [] as string[]);
      return found.map((path) => join(scope.base, path)).slice(0, 50);
    }
    const pieces = scope.path.replace(/^\/+/, "").split("/");
    const last = pieces.pop() ?? "";
    let candidates = [scope.base];
    for (const piece of pieces) {
      if (!piece || piece === ".") continue;
      if (piece === "..") {
        candidates = unique(candidates.map(parentOf));
        continue;
      }
      const matched = await Promise.all(candidates.map((candidate) => match(candidate, piece, 4)));
      candidates = unique(matched.flat()).slice(0, 12);
      if (candidates.length === 0) return [];
    }
    const results = await Promise.all(candidates.map((candidate) => match(candidate, last, 50)));
    return unique(results.flat()).slice(0, 50);
  }

  return { dirs, match, directories };
}
