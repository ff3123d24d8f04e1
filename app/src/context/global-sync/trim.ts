import type { PermissionRequest, SessionInfo } from "./types";

export const recentWindow = 4 * 60 * 60 * 1000;
export const recentMax = 50;

export const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export const sessionUpdatedAt = (session: SessionInfo) => session.time?.updated ?? session.time?.created ?? 0;

function compareSessionRecent(a: SessionInfo, b: SessionInfo): number {
  const difference = sessionUpdatedAt(b) - sessionUpdatedAt(a);
  return difference !== 0 ? difference : byId(a, b);
}

/** At most `max` sessions touched after `cutoff`, most recent first. */
export function takeRecentSessions(sessions: SessionInfo[], max: number, cutoff: number): SessionInfo[] {
  const result: SessionInfo[] = [];
  const seen = new Set<string>();
  for (const session of sessions) {
    if (!session.id || seen.has(session.id) || sessionUpdatedAt(session) <= cutoff) continue;
    seen.add(session.id);
    let index = result.findIndex((other) => compareSessionRecent(session, other) < 0);
    if (index < 0) index = result.length;
    result.splice(index, 0, session);
    if (result.length > max) result.pop();
  }
  return result;
}

export interface TrimOptions {
  limit: number;
  /** Pending permission requests by session; only whether a session has any is read. */
  permission: Record<string, ReadonlyArray<Pick<PermissionRequest, "id" | "sessionID">> | undefined>;
  now?: number;
}

/**
 * Keeps the first `limit` roots, up to 50 other roots touched in the last four hours, and the
 * children that matter: those of kept roots, with pending permission requests, or recently touched.
 */
export function trimSessions(sessions: SessionInfo[], options: TrimOptions): SessionInfo[] {
  const cutoff = (options.now ?? Date.now()) - recentWindow;
  const limit = Math.max(0, options.limit);
  const listed = sessions.filter((session) => session.id && !session.time?.archived).sort(byId);
  const roots = listed.filter((session) => !session.parentID);
  const children = listed.filter((session) => session.parentID);
  const kept = [...roots.slice(0, limit), ...takeRecentSessions(roots.slice(limit), recentMax, cutoff)];
  const keptIds = new Set(kept.map((session) => session.id));
  const keptChildren = children.filter(
    (child) =>
      keptIds.has(child.parentID as string) ||
      (options.permission[child.id]?.length ?? 0) > 0 ||
      sessionUpdatedAt(child) > cutoff,
  );
  return [...kept, ...keptChildren].sort(byId);
}
