// Plain rules of the page layout: session order, workspace order, session navigation and the
// folders the user has confirmed in the safety notice.

export interface SessionLike {
  id: string;
  directory?: string;
  parentID?: string;
  time: { created: number; updated?: number; archived?: number };
}

const recentWindow = 60_000;

/** Recent sessions (last minute) keep a stable order by id; older ones go newest first. */
export function sortSessions(now: number) {
  const timeOf = (session: SessionLike) => session.time.updated ?? session.time.created;
  return (a: SessionLike, b: SessionLike): number => {
    const aRecent = timeOf(a) > now - recentWindow;
    const bRecent = timeOf(b) > now - recentWindow;
    if (aRecent && bRecent) return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    if (aRecent) return -1;
    if (bRecent) return 1;
    return timeOf(b) - timeOf(a);
  };
}

/** Root sessions of one directory that are not archived, in display order. */
export function visibleSessions<T extends SessionLike>(sessions: readonly T[], directory: string, now: number): T[] {
  return sessions
    .filter((session) => session.directory === directory && !session.parentID && !session.time.archived)
    .sort(sortSessions(now));
}

/** Directory without trailing slashes or backslashes. */
export function workspaceKey(directory: string): string {
  const trimmed = directory.replace(/[\\/]+$/, "");
  return trimmed || directory;
}

/** The stored workspace order brought up to date: root first, new ones next, then the known ones. */
export function maintainOrder(
  root: string,
  sandboxes: readonly string[],
  stored: readonly string[] | undefined,
): string[] {
  const ids = [root, ...sandboxes];
  if (!stored) return ids;
  const kept = stored.filter((dir) => dir !== root && ids.includes(dir));
  const added = ids.filter((dir) => dir !== root && !stored.includes(dir));
  return [root, ...added, ...kept];
}

/**
 * The displayed workspace order. `extra` is a workspace in the route that the server has not
 * listed yet: right after the root while it is being created, at the end once it is settled.
 */
export function workspaceIds(
  root: string,
  sandboxes: readonly string[],
  stored: readonly string[] | undefined,
  extra?: { directory: string; pending: boolean },
): string[] {
  const ids = [root, ...sandboxes];
  const hasExtra = extra && extra.directory !== root && !sandboxes.includes(extra.directory);
  if (!stored) return hasExtra ? [...ids, extra.directory] : ids;
  const [, ...rest] = maintainOrder(root, sandboxes, stored);
  if (!hasExtra) return [root, ...rest];
  return extra.pending ? [root, extra.directory, ...rest] : [root, ...rest, extra.directory];
}

/** Position reached by moving `delta` from `current` (-1 when the route shows none), wrapping. */
export function offsetIndex(length: number, current: number, delta: number): number | undefined {
  if (length === 0) return undefined;
  if (current < 0) return delta > 0 ? 0 : length - 1;
  return (current + delta + length) % length;
}

/** The next position in the direction of `delta` whose session has unseen notifications. */
export function unseenIndex(flags: readonly boolean[], current: number, delta: number): number | undefined {
  const length = flags.length;
  if (length === 0 || !flags.some(Boolean)) return undefined;
  const start = current >= 0 ? current : delta > 0 ? -1 : 0;
  for (let k = 1; k <= length; k++) {
    const index = delta > 0 ? (((start + k) % length) + length) % length : (((start - k) % length) + length) % length;
    if (flags[index]) return index;
  }
  return undefined;
}

export const safetyKey = "velmor_safety_confirmed_dirs";

export function readConfirmed(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): Set<string> {
  try {
    const value = JSON.parse(storage?.getItem(safetyKey) ?? "[]") as unknown;
    return new Set(Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);
  } catch {
    return new Set();
  }
}

export function addConfirmed(
  directories: readonly string[],
  storage: Pick<Storage, "getItem" | "setItem"> | undefined = globalThis.localStorage,
) {
  const confirmed = readConfirmed(storage);
  for (const directory of directories) confirmed.add(directory);
  try {
    storage?.setItem(safetyKey, JSON.stringify([...confirmed]));
  } catch {
    // A full or missing local storage only means the notice comes again next time.
  }
}

/** The route path of a project folder: its session when one was shown last. */
export function projectPath(encoded: string, lastSession: string | undefined): string {
  return lastSession ? `/${encoded}/session/${lastSession}` : `/${encoded}`;
}
