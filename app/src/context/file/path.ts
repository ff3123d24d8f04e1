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
  const steps = mergeSteps(previous, incoming, normalize);
  for (let step = steps.next(); ; step = steps.next()) if (step.done) return step.value;
}

/** The same merge, giving the page a turn between slices so a folder of 100,000 entries never blocks it. */
export async function mergeListingInSlices<T extends ListedNode>(
  previous: readonly T[],
  incoming: readonly T[],
  normalize: (path: string) => string,
): Promise<MergedListing<T>> {
  const steps = mergeSteps(previous, incoming, normalize);
  for (let step = steps.next(); ; step = steps.next()) {
    if (step.done) return step.value;
    if (sliceUsed()) await yieldToPage();
  }
}

/** How long one slice of work may hold the page before it lets input and painting through. */
export const sliceMs = 8;
const stepEvery = 2048;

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

function* mergeSteps<T extends ListedNode>(
  previous: readonly T[],
  incoming: readonly T[],
  normalize: (path: string) => string,
): Generator<void, MergedListing<T>> {
  const before = new Map<string, T>();
  for (let index = 0; index < previous.length; index++) {
    before.set(previous[index].path, previous[index]);
    if (index % stepEvery === 0) yield;
  }
  let changed = previous.length !== incoming.length;
  const nodes: T[] = new Array(incoming.length);
  const paths: string[] = new Array(incoming.length);
  const folders: number[] = [];
  const present = new Set<string>();
  for (let index = 0; index < incoming.length; index++) {
    if (index % stepEvery === 0) yield;
    const node = incoming[index];
    const path = normalize(node.path);
    present.add(path);
    paths[index] = path;
    if (node.type === "directory") folders.push(index);
    const old = before.get(path);
    if (old && old.name === node.name && old.type === node.type && !!old.ignored === !!node.ignored) {
      nodes[index] = old;
      if (previous[index] !== old) changed = true;
    } else {
      nodes[index] = node.path === path ? node : { ...node, path };
      changed = true;
    }
  }
  const removedFolders: string[] = [];
  for (let index = 0; index < previous.length; index++) {
    if (index % stepEvery === 0) yield;
    const node = previous[index];
    if (node.type === "directory" && !present.has(node.path)) removedFolders.push(node.path);
  }
  return { nodes, paths, folders, changed, removedFolders };
}
