// Names and order of a project's workspaces.
import { workspaceKey } from "../layout/page-rules";

export interface NameRecord {
  workspaceName?: Record<string, string>;
  workspaceBranchName?: Record<string, Record<string, string>>;
}

export function workspaceName(
  record: NameRecord,
  directory: string,
  projectId?: string,
  branch?: string,
): string | undefined {
  return (
    record.workspaceName?.[workspaceKey(directory)] ??
    record.workspaceName?.[directory] ??
    (projectId && branch ? record.workspaceBranchName?.[projectId]?.[branch] : undefined)
  );
}

const lastSegment = (path: string) =>
  path
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() || path;

export function workspaceLabel(record: NameRecord, directory: string, branch?: string, projectId?: string): string {
  return workspaceName(record, directory, projectId, branch) || branch || lastSegment(directory);
}

/** The order after creating `created`: the root, the new workspace, then the others. */
export function orderAfterCreate(root: string, created: string, previous: readonly string[] | undefined): string[] {
  const skip = new Set([workspaceKey(root), workspaceKey(created)]);
  return [root, created, ...(previous ?? []).filter((dir) => !skip.has(workspaceKey(dir)))];
}

/** The order after dragging `from` onto `to`; the root always stays first. */
export function orderAfterDrag(ids: readonly string[], from: string, to: string): string[] | undefined {
  const a = ids.indexOf(from);
  const b = ids.indexOf(to);
  if (a < 0 || b < 0 || a === b) return undefined;
  const next = [...ids];
  next.splice(a, 1);
  next.splice(b, 0, from);
  const root = ids[0];
  return [root, ...next.filter((dir) => dir !== root)];
}
