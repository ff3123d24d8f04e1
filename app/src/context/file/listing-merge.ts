// A folder's new listing merged with the one already shown, keeping the objects of unchanged entries.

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
export function mergeListing<T extends ListedNode>(
  previous: readonly T[],
  incoming: readonly T[],
  normalize: (path: string) => string,
): MergedListing<T> {
  const steps = mergeSteps(previous, incoming, incoming.length, normalize, ownNode);
  for (let step = steps.next(); ; step = steps.next()) if (step.done) return step.value;
}

/** A new entry of an array listing is its own node, under its normalised path. */
function ownNode<T extends ListedNode>(entry: T, path: string): T {
  return entry.path === path ? entry : { ...entry, path };
}

/** How many entries are merged between two looks at whether the slice is used up. */
const stepEvery = 2048;
/** How far past the expected place an unchanged entry is looked for before the entry counts as new. */
const lookAhead = 8;
/** After this many entries in a row are not found near their place, the previous listing is indexed by path. */
const missesBeforeIndex = 32;

const sameEntry = (old: ListedNode, entry: ListedNode) =>
  old.name === entry.name && old.type === entry.type && !!old.ignored === !!entry.ignored;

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
