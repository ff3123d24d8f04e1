// The plain rules behind the Layout context: stored shape, upgrades, tab lists, retention and colours.

export interface SessionTabs {
  all: string[];
  active?: string;
}

export interface SessionView {
  scroll?: Record<string, { x: number; y: number }>;
  reviewOpen?: string[];
}

export interface LayoutState {
  sidebar: { opened: boolean; width: number; workspaces: Record<string, boolean>; workspacesDefault: boolean };
  terminal: { height: number; opened: boolean };
  review: { diffStyle: "split" | "unified" };
  fileTree: { opened: boolean; previewOpened: boolean; width: number; tab: "all" | "changes" };
  session: { width: number };
  mobileSidebar: { opened: boolean };
  sessionTabs: Record<string, SessionTabs>;
  sessionView: Record<string, SessionView>;
  /** When each session key was last used, so that retention after a restart keeps the recent ones. */
  sessionTouched: Record<string, number>;
}

export const sessionLimit = 50;

export function defaultLayout(): LayoutState {
  return {
    sidebar: { opened: false, width: 344, workspaces: {}, workspacesDefault: false },
    terminal: { height: 280, opened: false },
    review: { diffStyle: "split" },
    fileTree: { opened: true, previewOpened: true, width: 344, tab: "all" },
    session: { width: 600 },
    mobileSidebar: { opened: false },
    sessionTabs: {},
    sessionView: {},
    sessionTouched: {},
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Upgrades a stored layout of an older shape. */
export function migrateLayout(value: unknown): unknown {
  if (!isRecord(value)) return value;
  let result = value;
  const sidebar = result.sidebar;
  if (isRecord(sidebar) && typeof sidebar.workspaces === "boolean") {
    result = { ...result, sidebar: { ...sidebar, workspaces: {}, workspacesDefault: sidebar.workspaces } };
  }
  const fileTree = result.fileTree;
  if (isRecord(fileTree) && fileTree.tab !== "changes" && fileTree.tab !== "all") {
    const width = typeof fileTree.width === "number" ? (fileTree.width === 260 ? 344 : fileTree.width) : 344;
    result = { ...result, fileTree: { ...fileTree, opened: true, width, tab: "changes" } };
  }
  return result;
}

export function same<T>(a: readonly T[] | undefined, b: readonly T[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((item, index) => item === b[index]);
}

// Tab lists of a session. "review" is never stored.
export const reviewTab = "review";

export function openTab(tabs: SessionTabs | undefined, tab: string): SessionTabs | undefined {
  if (tab === reviewTab) return tabs;
  const all = [...(tabs?.all ?? [])];
  if (tab === "context") {
    const index = all.indexOf(tab);
    if (index >= 0) all.splice(index, 1);
    all.unshift(tab);
  } else if (!all.includes(tab)) {
    all.push(tab);
  }
  return { all, active: tab };
}

export function closeTab(tabs: SessionTabs | undefined, tab: string): SessionTabs | undefined {
  if (!tabs) return tabs;
  const index = tabs.all.indexOf(tab);
  if (index < 0) return tabs;
  const all = tabs.all.filter((item) => item !== tab);
  if (tabs.active !== tab) return { all, active: tabs.active };
  const active = index > 0 ? all[index - 1] : all[0];
  return { all, active };
}

export function moveTab(tabs: SessionTabs | undefined, tab: string, index: number): SessionTabs | undefined {
  if (!tabs) return tabs;
  const from = tabs.all.indexOf(tab);
  if (from < 0) return tabs;
  const all = [...tabs.all];
  all.splice(from, 1);
  all.splice(index, 0, tab);
  return { all, active: tabs.active };
}

/**
 * The session keys that retention forgets: the active key ranks first, the others by their last
 * use (unused ones last, in stored order); everything beyond the limit goes.
 */
export function keysToForget(
  stored: { sessionView: Record<string, unknown>; sessionTabs: Record<string, unknown> },
  active: string | undefined,
  touched: (key: string) => number,
  limit = sessionLimit,
): string[] {
  const keys = [...new Set([...Object.keys(stored.sessionView), ...Object.keys(stored.sessionTabs)])];
  if (keys.length <= limit) return [];
  const score = (key: string) => (key === active ? Number.POSITIVE_INFINITY : touched(key));
  const ranked = keys.map((key, index) => ({ key, index, score: score(key) }));
  ranked.sort((a, b) => b.score - a.score || a.index - b.index);
  return ranked.slice(limit).map((entry) => entry.key);
}

/** Splits a session key into its encoded directory and its session id. */
export function splitSessionKey(key: string): { dir: string; id?: string } {
  const slash = key.indexOf("/");
  if (slash < 0) return { dir: key };
  const id = key.slice(slash + 1);
  return { dir: key.slice(0, slash), id: id || undefined };
}

/** The persisted per-session drafts, terminals and file views of a session key, present and legacy. */
export function sessionStateKeys(key: string): Array<{ name: string; legacy: string }> {
  const { dir, id } = splitSessionKey(key);
  const suffix = id ? `/${id}` : "";
  return [
    { name: "prompt", legacy: `${dir}/prompt${suffix}.v2` },
    { name: "terminal", legacy: `${dir}/terminal${suffix}.v1` },
    { name: "file-view", legacy: `${dir}/file${suffix}.v1` },
  ];
}

export const avatarColors = ["pink", "mint", "orange", "purple", "cyan", "lime"] as const;

export function getAvatarColors(name?: string): { background: string; foreground: string } {
  if (name && (avatarColors as readonly string[]).includes(name)) {
    return { background: `var(--avatar-background-${name})`, foreground: `var(--avatar-text-${name})` };
  }
  return { background: "var(--surface-info-base)", foreground: "var(--text-base)" };
}

export function pickAvailableColor(used: Iterable<string>, random: () => number = Math.random): string {
  const taken = new Set(used);
  const free = avatarColors.filter((color) => !taken.has(color));
  const pool = free.length > 0 ? free : avatarColors;
  return pool[Math.floor(random() * pool.length) % pool.length];
}

/** The project root of a directory, following sandbox directories to their project's worktree. */
export function rootFor(
  directory: string,
  projects: ReadonlyArray<{ worktree: string; sandboxes?: string[] }>,
): string {
  const map = new Map<string, string>();
  for (const project of projects) for (const sandbox of project.sandboxes ?? []) map.set(sandbox, project.worktree);
  if (map.size === 0) return directory;
  const seen = new Set<string>();
  let current = directory;
  while (map.has(current)) {
    const next = map.get(current)!;
    if (seen.has(next)) return directory;
    seen.add(next);
    current = next;
  }
  return current;
}
