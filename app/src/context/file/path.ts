// Paths as the page meets them (absolute, file URLs, with query or fragment, quoted by git) turned
// into the one project-relative form.

export function stripFileProtocol(path: string): string {
  return path.startsWith("file://") ? path.slice("file://".length) : path;
}

export function stripQueryAndHash(path: string): string {
  const cut = [path.indexOf("#"), path.indexOf("?")].filter((index) => index >= 0);
  return cut.length ? path.slice(0, Math.min(...cut)) : path;
}

const escapes: Record<string, number> = { n: 10, r: 13, t: 9, b: 8, f: 12, v: 11, "\\": 92, '"': 34 };

/** Unquotes a path that git wrote in C style ("caf\303\251.txt"). */
export function unquoteGitPath(path: string): string {
  if (path.length < 2 || !path.startsWith('"') || !path.endsWith('"')) return path;
  const inner = path.slice(1, -1);
  const bytes: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < inner.length; i++) {
    const char = inner[i];
    if (char !== "\\") {
      bytes.push(...encoder.encode(char));
      continue;
    }
    if (i === inner.length - 1) {
      bytes.push(92);
      continue;
    }
    const next = inner[i + 1];
    const octal = /^[0-7]{1,3}/.exec(inner.slice(i + 1, i + 4));
    if (octal) {
      bytes.push(parseInt(octal[0], 8) & 0xff);
      i += octal[0].length;
      continue;
    }
    i += 1;
    if (next in escapes) bytes.push(escapes[next]);
    else bytes.push(...encoder.encode(next));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/**
 * The project-relative form of a path. The root is removed only where it ends at a path boundary, so
 * "/home/u/p2/x" is not taken for a file of "/home/u/p"; an absolute path outside the project stays
 * absolute, since no file of the project has that name.
 */
export function normalizePath(input: string, root: string): string {
  // Most paths (every entry of a listing) are already project-relative: nothing to strip.
  if (alreadyRelative.test(input)) return input;
  let path = unquoteGitPath(stripQueryAndHash(stripFileProtocol(input)));
  if (root) {
    const prefix = root.endsWith("/") ? root : `${root}/`;
    if (path.startsWith(prefix)) return stripDotSlash(path.slice(prefix.length));
    if (path === root || path === prefix) return "";
    if (path.startsWith("/")) return path;
  }
  path = stripDotSlash(path);
  if (path.startsWith("/")) path = path.slice(1);
  return path;
}

/** Neither absolute, quoted, a file URL or "./"-prefixed, nor holding a query or fragment. */
const alreadyRelative = /^(?![/"]|\.\/|file:\/\/)[^?#]*$/;

function stripDotSlash(path: string): string {
  return path.startsWith("./") ? path.slice(2) : path;
}

export interface LineRange {
  start: number;
  end: number;
  side?: string;
  endSide?: string;
}

export function selectionFromLines(range: { start: number; end: number }) {
  return { startLine: Math.min(range.start, range.end), endLine: Math.max(range.start, range.end), startChar: 0, endChar: 0 };
}

export function normalizeSelectedLines(range: LineRange): LineRange {
  if (range.start <= range.end) return range;
  const side = range.endSide ?? range.side;
  const endSide = range.side !== side ? range.side : undefined;
  const result: LineRange = { start: range.end, end: range.start };
  if (side !== undefined) result.side = side;
  if (endSide !== undefined) result.endSide = endSide;
  return result;
}

const binaryExtensions = new Set(
  "docx doc xlsx xls pptx ppt pdf zip tar gz rar 7z exe dll so dylib dmg iso img mp4 mov avi mkv wmv mp3 wav flac aac ogg ttf otf woff woff2".split(" "),
);

export function isBinaryPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && binaryExtensions.has(path.slice(dot + 1).toLowerCase());
}

export interface FileContent {
  type: "text" | "binary";
  content: string;
  diff?: string;
  patch?: { hunks: Array<{ lines: string[] }> };
  encoding?: string;
  mimeType?: string;
}

export function approxBytes(content: FileContent): number {
  const lines = content.patch?.hunks?.reduce((sum, hunk) => sum + hunk.lines.reduce((n, line) => n + line.length, 0), 0) ?? 0;
  return 2 * ((content.content?.length ?? 0) + (content.diff?.length ?? 0) + lines);
}

export const contentLimits = { entries: 40, bytes: 20 * 1024 * 1024 };

/** Least recently used first; sizes only. */
export class ContentCache {
  readonly sizes = new Map<string, number>();

  touch(path: string, bytes: number) {
    this.sizes.delete(path);
    this.sizes.set(path, bytes);
  }

  total() {
    let sum = 0;
    for (const size of this.sizes.values()) sum += size;
    return sum;
  }

  /** Removes least used paths beyond the limits, keeping `keep`; returns the removed paths. */
  evict(keep: Set<string>, limits = contentLimits): string[] {
    const removed: string[] = [];
    while (this.sizes.size > limits.entries || this.total() > limits.bytes) {
      const oldest = this.sizes.keys().next().value as string;
      if (keep.has(oldest)) {
        const size = this.sizes.get(oldest)!;
        this.touch(oldest, size);
        if (this.sizes.size <= keep.size) break;
        continue;
      }
      this.sizes.delete(oldest);
      removed.push(oldest);
    }
    return removed;
  }

  clear() {
    this.sizes.clear();
  }
}

export interface ListedNode {
  path: string;
  name: string;
  type: "file" | "directory";
  ignored?: boolean;
}

export interface MergedListing<T> {
  nodes: T[];
  /** The paths of `nodes`, and the positions of the folders among them. */
  paths: string[];
  folders: number[];
  changed: boolean;
  removedFolders: string[];
}

/**
 * A folder's new listing merged with its previous one: entries that did not change keep their
 * objects (so rows are not redrawn), `changed` tells whether anything differs, and the folders that
 * are gone are named so their own listings can be dropped.
 */
export function mergeListing<T extends ListedNode>(previous: readonly T[], incoming: readonly T[], normalize: (path: string) => string): MergedListing<T> {
  const steps = mergeSteps(previous, incoming, incoming.length, normalize, ownNode);
  for (let step = steps.next(); ; step = steps.next()) if (step.done) return step.value;
}

/** A new entry of an array listing is its own node, under its normalised path. */
function ownNode<T extends ListedNode>(entry: T, path: string): T {
  return entry.path === path ? entry : { ...entry, path };
}

/** Runs stepped work to its end, giving the page a turn whenever a slice is used up. */
export async function inSlices<T>(steps: Generator<void, T>): Promise<T> {
  for (let step = steps.next(); ; step = steps.next()) {
    if (step.done) return step.value;
    if (sliceUsed()) await yieldToPage();
  }
}

/** How long one slice of work may hold the page before it lets input and painting through. */
export const sliceMs = 8;
const stepEvery = 2048;
/** How far past the expected place an unchanged entry is looked for before the entry counts as new. */
const lookAhead = 8;
/** After this many entries in a row are not found near their place, the previous listing is indexed by path. */
const missesBeforeIndex = 32;

// When the page last had a turn. Listings that arrive together (a thousand folders opened at once)
// share one slice between turns instead of each taking a slice of its own.
let turnStarted = 0;
let inTurn = false;

/** Whether the work since the page's last turn has used up a slice. */
export function sliceUsed(): boolean {
  if (!inTurn) {
    // The first sliced work since the page's last turn starts the slice.
    inTurn = true;
    turnStarted = performance.now();
    setTimeout(() => (inTurn = false), 0);
  }
  return performance.now() - turnStarted >= sliceMs;
}

/** Resolves after the page has had a turn: input, painting and other timers go first. */
export async function yieldToPage(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  turnStarted = performance.now();
}

const sameEntry = (old: ListedNode, entry: ListedNode) => old.name === entry.name && old.type === entry.type && !!old.ignored === !!entry.ignored;

/**
 * The merge in steps. `incoming` gives the new listing's `count` entries in order, with `undefined`
 * where the caller's source has just done a larger piece of work; an entry may be a view that the
 * source reuses, since `own` makes the node kept for an entry that is new.
 */
export function* mergeSteps<T extends ListedNode, E extends ListedNode>(
  previous: readonly T[],
  incoming: Iterable<E | undefined>,
  count: number,
  normalize: (path: string) => string,
  own: (entry: E, path: string) => T,
): Generator<void, MergedListing<T>> {
  let changed = previous.length !== count;
  const nodes: T[] = new Array(count);
  const paths: string[] = new Array(count);
  const folders: number[] = [];
  // Only folders have listings of their own to drop, so only the folders still here are kept track
  // of: a folder of 100,000 files gathers no set of 100,000 paths.
  const presentFolders = new Set<string>();
  // A folder is listed in the same order each time, so an entry is first looked for where the
  // previous listing has got to: a file added or removed costs no index of the whole folder. Only
  // when many entries in a row are not found there (a folder much changed) is the index built.
  let next = 0;
  // The entries not found since the last one that was, looked for again once the index is built.
  const misses: number[] = [];
  let byPath: Map<string, number> | undefined;
  let index = 0;
  for (const entry of incoming) {
    if (!entry) {
      yield;
      continue;
    }
    if (index % stepEvery === 0) yield;
    const path = normalize(entry.path);
    paths[index] = path;
    if (entry.type === "directory") {
      folders.push(index);
      presentFolders.add(path);
    }
    let found = -1;
    if (byPath) found = byPath.get(path) ?? -1;
    else {
      const end = Math.min(previous.length, next + lookAhead);
      for (let at = next; at < end; at++) {
        if (previous[at].path !== path) continue;
        found = at;
        break;
      }
      if (found >= 0) misses.length = 0;
      else if (misses.length >= missesBeforeIndex) {
        byPath = new Map();
        for (let at = 0; at < previous.length; at++) {
          byPath.set(previous[at].path, at);
          if (at % stepEvery === 0) yield;
        }
        found = byPath.get(path) ?? -1;
        for (const missed of misses) {
          const old = previous[byPath.get(paths[missed]) ?? -1];
          if (old && sameEntry(old, nodes[missed])) nodes[missed] = old;
        }
      } else misses.push(index);
    }
    const old = found >= 0 ? previous[found] : undefined;
    if (found >= 0) next = found + 1;
    if (old && sameEntry(old, entry)) {
      nodes[index] = old;
      if (found !== index) changed = true;
    } else {
      nodes[index] = own(entry, path);
      changed = true;
    }
    index++;
  }
  if (index !== count) {
    nodes.length = index;
    paths.length = index;
    changed ||= previous.length !== index;
  }
  const removedFolders: string[] = [];
  for (let at = 0; at < previous.length; at++) {
    if (at % stepEvery === 0) yield;
    const node = previous[at];
    if (node.type === "directory" && !presentFolders.has(node.path)) removedFolders.push(node.path);
  }
  return { nodes, paths, folders, changed, removedFolders };
}
