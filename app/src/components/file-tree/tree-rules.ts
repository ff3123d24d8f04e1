// The plain rules of the file tree: change marks, the filter of allowed paths and row indents.

export type ChangeKind = "add" | "del" | "mix";

export interface ChangeEntry {
  file: string;
  additions?: number;
  deletions?: number;
}

/** A diff path as the tree keys it: doubled backslashes made "/", trailing slashes removed. */
export function changePath(path: string): string {
  if (!path.includes("\\\\") && !path.endsWith("/")) return path;
  return path.replace(/\\\\/g, "/").replace(/\/+$/, "");
}

export function changeKind(entry: ChangeEntry): ChangeKind {
  const added = (entry.additions ?? 0) > 0;
  const deleted = (entry.deletions ?? 0) > 0;
  if (added && !deleted) return "add";
  if (deleted && !added) return "del";
  return "mix";
}

/** Merges a kind into a path's; false when the path's kind already covered it. */
function merge(map: Map<string, ChangeKind>, path: string, kind: ChangeKind): boolean {
  const current = map.get(path);
  if (current === kind || current === "mix") return false;
  map.set(path, current ? "mix" : kind);
  return true;
}

/** How many entries a step of the sliced forms below handles before its caller may pause. */
const stepEvery = 1024;

/**
 * The change kind of every changed file and of each of its ancestor folders, computed in steps: the
 * generator pauses every so many entries so that a caller can give the page a turn in between.
 */
export function* changeKindsSteps(entries: readonly ChangeEntry[]): Generator<void, Map<string, ChangeKind>> {
  const map = new Map<string, ChangeKind>();
  for (let index = 0; index < entries.length; index++) {
    if (index % stepEvery === stepEvery - 1) yield;
    const entry = entries[index];
    const path = changePath(entry.file);
    if (!path) continue;
    const kind = changeKind(entry);
    merge(map, path, kind);
    // A folder's kind covers everything below it, so once a folder already covers this kind, so
    // do all folders above it: 100,000 changes in one folder walk up once, not 100,000 times.
    let slash = path.lastIndexOf("/");
    while (slash > 0) {
      if (!merge(map, path.slice(0, slash), kind)) break;
      slash = path.lastIndexOf("/", slash - 1);
    }
  }
  return map;
}

/** The change kind of every changed file and of each of its ancestor folders. */
export function changeKinds(entries: readonly ChangeEntry[]): Map<string, ChangeKind> {
  return finish(changeKindsSteps(entries));
}

/** Runs a sliced computation to its end in one go. */
export function finish<T>(steps: Generator<void, T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

export interface AllowedFilter {
  files: Set<string>;
  dirs: Set<string>;
}

/** The files to show and every folder on the way to one of them, computed in steps. */
export function* allowedFilterSteps(allowed: readonly string[]): Generator<void, AllowedFilter> {
  const files = new Set<string>();
  const dirs = new Set<string>();
  // Changed files come grouped by folder, so most share the folder of the one before: that folder
  // and all above it are known, and the path needs no cutting up at all.
  let lastFolder = "";
  for (let index = 0; index < allowed.length; index++) {
    if (index % stepEvery === stepEvery - 1) yield;
    const path = allowed[index];
    files.add(path);
    if (path.startsWith("/")) continue;
    const slash = path.lastIndexOf("/");
    if (slash <= 0) continue;
    if (slash === lastFolder.length && path.startsWith(lastFolder)) continue;
    // Folders are added with all those above them, so the walk up stops at the first one known;
    // the missing ones go in from the top down.
    const missing: string[] = [];
    for (let cut = slash; cut > 0; cut = path.lastIndexOf("/", cut - 1)) {
      const dir = path.slice(0, cut);
      if (dirs.has(dir)) break;
      missing.push(dir);
    }
    for (let step = missing.length - 1; step >= 0; step--) dirs.add(missing[step]);
    lastFolder = path.slice(0, slash);
  }
  return { files, dirs };
}

/** The files to show and every folder on the way to one of them. */
export function allowedFilter(allowed: readonly string[] | undefined): AllowedFilter | undefined {
  return allowed ? finish(allowedFilterSteps(allowed)) : undefined;
}

export function passesFilter(node: { path: string; type: string }, filter: AllowedFilter | undefined): boolean {
  if (!filter) return true;
  return node.type === "directory" ? filter.dirs.has(node.path) : filter.files.has(node.path);
}

/** The paths whose change kind is shown: the modified files together with the keys of the kinds. */
export function markedPaths(
  modified: readonly string[] | undefined,
  kinds: ReadonlyMap<string, ChangeKind> | undefined,
): Set<string> {
  const marks = new Set<string>(modified ?? []);
  for (const key of kinds?.keys() ?? []) marks.add(key);
  return marks;
}

export function rowIndent(level: number, type: "file" | "directory"): number {
  return Math.max(0, 8 + level * 12 - (type === "file" ? 24 : 4));
}

export function guideOffset(level: number): number {
  return 8 + rowIndent(level, "directory");
}

export const changeLetter: Record<ChangeKind, string> = { add: "A", del: "D", mix: "M" };

/** Adds a path to a selection list, or removes it when present. */
export function toggleSelection(list: readonly string[], path: string): string[] {
  return list.includes(path) ? list.filter((item) => item !== path) : [...list, path];
}

/** The paths a context-menu action applies to: the whole selection when the node is in it and more than one is selected. */
export function actionPaths(selected: readonly string[], path: string): string[] {
  return selected.length > 1 && selected.includes(path) ? [...selected] : [path];
}

export interface TreeGuide {
  level: number;
  /** First and one-past-last row of the folder's visible entries. */
  start: number;
  end: number;
  /** The folder has an open subfolder, so its line is drawn at half strength. */
  dim: boolean;
}

/** A folder's rows: its listed entries that pass the filter, and where the folders among them are. */
export interface FolderRows<N> {
  rows: readonly N[];
  /** Positions in `rows` of the entries that are folders, in order. */
  folders: readonly number[];
}

/**
 * An open folder's place in the tree: its own rows, the open subfolders among them and how many
 * rows it spans with them. Finding a row walks the open folders, never the rows themselves, so a
 * folder of 100,000 files costs as little as one of ten.
 */
export interface TreeBlock<N> {
  level: number;
  rows: readonly N[];
  /** Open subfolders in row order; `at` is the subfolder's own row in `rows`. */
  open: Array<{ at: number; block: TreeBlock<N> }>;
  /** The rows of this folder together with those of its open subfolders. */
  size: number;
}

/** The folders among a listing, for a service that does not say where they are. */
export function folderPositions(rows: readonly { type: string }[]): number[] {
  const folders: number[] = [];
  for (let index = 0; index < rows.length; index++) if (rows[index].type === "directory") folders.push(index);
  return folders;
}

/** A folder's rows narrowed to the filter, with the folders among them. */
export function filterRows<N extends { path: string; type: string }>(
  listing: readonly N[],
  folders: readonly number[],
  filter: AllowedFilter | undefined,
): FolderRows<N> {
  if (!filter) return { rows: listing, folders };
  const rows: N[] = [];
  const kept: number[] = [];
  for (const node of listing) {
    if (!passesFilter(node, filter)) continue;
    if (node.type === "directory") kept.push(rows.length);
    rows.push(node);
  }
  return { rows, folders: kept };
}

/** The open part of the tree below `root`: each open folder with its rows and open subfolders. */
export function buildTree<N extends { path: string; type: string }>(
  root: string,
  baseLevel: number,
  folderRows: (path: string) => FolderRows<N>,
  expanded: (path: string) => boolean,
): TreeBlock<N> {
  const build = (path: string, level: number): TreeBlock<N> => {
    const { rows, folders } = folderRows(path);
    const block: TreeBlock<N> = { level, rows, open: [], size: rows.length };
    for (const at of folders) {
      const folder = rows[at].path;
      if (!expanded(folder)) continue;
      const child = build(folder, level + 1);
      block.open.push({ at, block: child });
      block.size += child.size;
    }
    return block;
  };
  return build(root, baseLevel);
}

export interface TreeWindow<N> {
  nodes: N[];
  levels: number[];
  /** The guides of the open folders whose rows reach into the window, in tree order. */
  guides: TreeGuide[];
}

/**
 * The rows `start` to `end` (one past the last) of a tree: each listed entry that passes the
 * filter, followed by the rows of an open folder, with the vertical guide of every open folder
 * whose rows reach into the window.
 */
export function treeWindow<N>(tree: TreeBlock<N>, start: number, end: number): TreeWindow<N> {
  const window: TreeWindow<N> = { nodes: [], levels: [], guides: [] };
  // The block's own rows `from` to `to` sit from row `position` on; those inside the window are taken.
  const own = (block: TreeBlock<N>, from: number, to: number, position: number) => {
    const first = Math.max(from, from + start - position);
    const last = Math.min(to, from + end - position);
    for (let index = first; index < last; index++) {
      window.nodes.push(block.rows[index]);
      window.levels.push(block.level);
    }
    return position + (to - from);
  };
  const walk = (block: TreeBlock<N>, position: number) => {
    let next = 0;
    for (const { at, block: child } of block.open) {
      position = own(block, next, at + 1, position);
      next = at + 1;
      if (position >= end) return;
      const guide = { level: block.level, start: position, end: position + child.size, dim: child.open.length > 0 };
      if (guide.end > start && guide.start < end) {
        window.guides.push(guide);
        walk(child, position);
      }
      position = guide.end;
    }
    own(block, next, block.rows.length, position);
  };
  walk(tree, 0);
  return window;
}

/** Every row of a tree at once, for small trees and for checking the windowed walk. */
export function flattenTree<N extends { path: string; type: string }>(
  root: string,
  baseLevel: number,
  children: (path: string) => readonly N[],
  expanded: (path: string) => boolean,
  filter?: AllowedFilter,
): TreeWindow<N> {
  const tree = buildTree(
    root,
    baseLevel,
    (path) => {
      const listing = children(path);
      return filterRows(listing, folderPositions(listing), filter);
    },
    expanded,
  );
  return treeWindow(tree, 0, tree.size);
}

/** The rows to draw for a scroll position: the visible ones and a margin on each side. */
export function visibleRange(
  count: number,
  rowHeight: number,
  top: number,
  height: number,
  margin = 20,
): { start: number; end: number } {
  const start = Math.max(0, Math.floor(top / rowHeight) - margin);
  const end = Math.min(count, Math.ceil((top + height) / rowHeight) + margin);
  return { start: Math.min(start, end), end };
}
