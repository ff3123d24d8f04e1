// The plain rules of the file tree: change marks, the filter of allowed paths and row indents.

export type ChangeKind = "add" | "del" | "mix";

export interface ChangeEntry {
  file: string;
  additions?: number;
  deletions?: number;
}

/** A diff path as the tree keys it: doubled backslashes made "/", trailing slashes removed. */
export function changePath(path: string): string {
  return path.replace(/\\\\/g, "/").replace(/\/+$/, "");
}

export function changeKind(entry: ChangeEntry): ChangeKind {
  const added = (entry.additions ?? 0) > 0;
  const deleted = (entry.deletions ?? 0) > 0;
  if (added && !deleted) return "add";
  if (deleted && !added) return "del";
  return "mix";
}

function merge(map: Map<string, ChangeKind>, path: string, kind: ChangeKind) {
  const current = map.get(path);
  if (!current) map.set(path, kind);
  else if (current !== kind) map.set(path, "mix");
}

/** The change kind of every changed file and of each of its ancestor folders. */
export function changeKinds(entries: readonly ChangeEntry[]): Map<string, ChangeKind> {
  const map = new Map<string, ChangeKind>();
  for (const entry of entries) {
    const path = changePath(entry.file);
    if (!path) continue;
    const kind = changeKind(entry);
    merge(map, path, kind);
    let slash = path.lastIndexOf("/");
    while (slash > 0) {
      merge(map, path.slice(0, slash), kind);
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
    let slash = path.indexOf("/");
    while (slash > 0) {
      const dir = path.slice(0, slash);
      dirs.add(dir);
      slash = path.indexOf("/", slash + 1);
    }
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
