import type { ProjectInfo } from "../context/global-sync/types";

export const recentProjectCount = 5;

const projectTime = (project: ProjectInfo) => project.time?.updated ?? project.time?.created ?? 0;

export function recentProjects(projects: readonly ProjectInfo[]): ProjectInfo[] {
  return [...projects].sort((a, b) => projectTime(b) - projectTime(a)).slice(0, recentProjectCount);
}

/** "~" for the home folder, only when it is known and the path is that folder or lies below it. */
export function shortenHome(path: string, home: string | undefined): string {
  if (!home) return path;
  const base = home.replace(/\/+$/, "");
  if (!base) return path;
  if (path === base) return "~";
  if (path.startsWith(`${base}/`)) return `~${path.slice(base.length)}`;
  return path;
}

export { projectTime };
