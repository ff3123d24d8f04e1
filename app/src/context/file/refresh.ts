// When the File service lists a folder again: the folders a watcher event touches, gathered over a
// short window so a burst of changes (a checkout, a build) lists each folder once.

export interface WatcherChange {
  /** Project-relative path of the changed entry. */
  path: string;
  event?: string;
}

export const parentFolder = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

const isInside = (path: string, folder: string) => folder === "" || path === folder || path.startsWith(`${folder}/`);

/**
 * The loaded folders whose listing a change may alter. An entry added or removed alters its
 * folder; an edited ignore file alters which entries are ignored in its folder and every folder
 * below it. Any other edit changes a file's content, never a listing.
 */
export function foldersToRelist(change: WatcherChange, loaded: Iterable<string>): string[] {
  const { path, event } = change;
  if (!path || path === ".git" || path.startsWith(".git/")) return [];
  const folder = parentFolder(path);
  const name = path.slice(path.lastIndexOf("/") + 1);
  const folders = [...loaded];
  if (name === ".gitignore") return folders.filter((candidate) => isInside(candidate, folder));
  if (event !== "add" && event !== "unlink") return [];
  return folders.includes(folder) ? [folder] : [];
}

/** The folders shown on screen: loaded ones whose own folder and every folder above are open. */
export function shownFolders(folders: Record<string, { expanded?: boolean; loaded?: boolean }>): string[] {
  const open = (path: string): boolean => {
    if (!folders[path]?.expanded) return false;
    return path === "" || open(parentFolder(path));
  };
  return Object.keys(folders).filter((path) => folders[path]?.loaded && open(path));
}

/**
 * Gathers folders for `delay` ms after the first one arrives, then hands them over once each.
 * A folder added while its run is in flight waits for the next window.
 */
export function makeRelistBatch(run: (folders: string[]) => void, delay = 150) {
  const pending = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    timer = undefined;
    const folders = [...pending];
    pending.clear();
    run(folders);
  };
  return {
    add(folders: readonly string[]) {
      for (const folder of folders) pending.add(folder);
      if (pending.size > 0 && timer === undefined) timer = setTimeout(flush, delay);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      pending.clear();
    },
  };
}
