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

/** The change kind of every changed file and of each of its ancestor folders. */
export function changeKinds(entries: readonly ChangeEntry[]): Map<string, ChangeKind> {
  const map = new Map<string, ChangeKind>();
  for (const entry of entries) {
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

export interface AllowedFilter {
  files: Set<string>;
  dirs: Set<string>;
}

/** The files to show and every folder on the way to one of them. */
export function allowedFilter(allowed: readonly string[] | undefined): AllowedFilter | undefined {
  if (!allowed) return undefined;
  const files = new Set<string>();
  const dirs = new Set<string>();
  for (const path of allowed) {
    files.add(path);
    if (path.startsWith("/")) continue;
    // Folders are added with all those above them, so the walk up stops at the first one known;
    // the missing ones go in from the top down.
    const missing: string[] = [];
    for (let slash = path.lastIndexOf("/"); slash > 0; slash = path.lastIndexOf("/", slash - 1)) {
      const dir = path.slice(0, slash);
      if (dirs.has(dir)) break;
      missing.push(dir);
    }
    for (let index = missing.length - 1; index >= 0; index--) dirs.add(missing[index]);
  }
  return { files, dirs };
}

export function passesFilter(node: { path: string; type: string }, filter: AllowedFilter | undefined): boolean {
  if (!filter) return true;
  return node.type === "directory" ? filter.dirs.has(node.path) : filter.files.has(node.path);
}

/** The paths whose change kind is shown: the modified files together with the keys of the kinds. */
export function markedPaths(modified: readonly string[] | undefined, kinds: ReadonlyMap<string, ChangeKind> | undefined): Set<string> {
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

export interface FlatTree<N> {
  nodes: N[];
  levels: number[];
  guides: TreeGuide[];
}

/**
 * The rows of a tree as one list: each listed entry that passes the filter, followed by the rows of
 * an open folder, with the vertical guide of every open folder over its rows.
 */
export function flattenTree<N extends { path: string; type: string }>(
  root: string,
  baseLevel: number,
  children: (path: string) => readonly N[],
  expanded: (path: string) => boolean,
  filter?: AllowedFilter,
): FlatTree<N> {
  const nodes: N[] = [];
  const levels: number[] = [];
  const guides: TreeGuide[] = [];
  const walk = (path: string, level: number): boolean => {
    let openChild = false;
    for (const node of children(path)) {
      if (filter && !passesFilter(node, filter)) continue;
      nodes.push(node);
      levels.push(level);
      if (node.type !== "directory" || !expanded(node.path)) continue;
      openChild = true;
      const guide: TreeGuide = { level, start: nodes.length, end: nodes.length, dim: false };
      guides.push(guide);
      guide.dim = walk(node.path, level + 1);
      guide.end = nodes.length;
    }
    return openChild;
  };
  walk(root, baseLevel);
  return { nodes, levels, guides };
}

/** The rows to draw for a scroll position: the visible ones and a margin on each side. */
export function visibleRange(count: number, rowHeight: number, top: number, height: number, margin = 20): { start: number; end: number } {
  const start = Math.max(0, Math.floor(top / rowHeight) - margin);
  const end = Math.min(count, Math.ceil((top + height) / rowHeight) + margin);
  return { start: Math.min(start, end), end };
}
