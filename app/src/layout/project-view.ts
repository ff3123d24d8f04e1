// The sidebar's view of the current project: its workspaces in their order, which are expanded, and
// the sessions on view, with the workspace order and the sessions of the folders on view kept loaded.
import { WorktreeReadiness } from "@velmor/ui/src/helpers";
import { createEffect, createMemo, type Accessor } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import { useGlobalSync } from "../context/global-sync/global-sync";
import type { SessionInfo } from "../context/global-sync/types";
import { useLayout, type LocalProject } from "../context/layout/layout";
import { maintainOrder, visibleSessions, workspaceIds } from "./page-rules";
import type { PageRecord } from "./page-record";

export type Session = SessionInfo & { directory: string };

export function createProjectView(options: {
  directory: Accessor<string | undefined>;
  page: PageRecord;
  setPage: SetStoreFunction<PageRecord>;
  pageReady: Accessor<boolean>;
}) {
  const { directory, page, setPage, pageReady } = options;
  const globalSync = useGlobalSync();
  const layout = useLayout();

  const currentProject = createMemo<LocalProject | undefined>(() => {
    const dir = directory();
    if (!dir) return undefined;
    const projects = layout.projects.list();
    const bySandbox = projects.find((project) => project.sandboxes?.includes(dir));
    if (bySandbox) return bySandbox;
    const byRoot = projects.find((project) => project.worktree === dir);
    if (byRoot) return byRoot;
    const [child] = globalSync.child(dir, { bootstrap: false });
    const record = globalSync.data.project.find((project) => project.id === child.project);
    return record ? projects.find((project) => project.worktree === record.worktree) : undefined;
  });

  const workspacesEnabled = (project: LocalProject | undefined) =>
    !!project && project.vcs === "git" && layout.sidebar.workspaces(project.worktree)();

  const isExpanded = (project: LocalProject, dir: string) => page.workspaceExpanded?.[dir] ?? dir === project.worktree;

  function projectWorkspaceIds(project: LocalProject | undefined): string[] {
    if (!project) return [];
    const dir = directory();
    const extra =
      project.worktree === currentProject()?.worktree &&
      dir &&
      dir !== project.worktree &&
      !project.sandboxes?.includes(dir)
        ? { directory: dir, pending: WorktreeReadiness.get(dir)?.status === "pending" }
        : undefined;
    return workspaceIds(project.worktree, project.sandboxes ?? [], page.workspaceOrder?.[project.worktree], extra);
  }

  function sessionsOf(dir: string): Session[] {
    const [child] = globalSync.child(dir);
    return visibleSessions(child.session as Session[], child.path.directory || dir, Date.now());
  }

  const visibleList = createMemo<Session[]>(() => {
    const project = currentProject();
    if (!project) return [];
    if (!workspacesEnabled(project)) return sessionsOf(project.worktree);
    const dir = directory();
    return projectWorkspaceIds(project)
      .filter((id) => isExpanded(project, id) || id === dir)
      .flatMap((id) => sessionsOf(id));
  });

  // Workspace order and expansion kept in step with the projects.
  createEffect(() => {
    if (!pageReady() || !layout.ready()) return;
    const project = currentProject();
    if (!project) return;
    const stored = page.workspaceOrder?.[project.worktree];
    const next = maintainOrder(project.worktree, project.sandboxes ?? [], stored);
    if (!stored || stored.length !== next.length || stored.some((dir, index) => dir !== next[index])) {
      setPage("workspaceOrder", project.worktree, next);
    }
  });
  createEffect(() => {
    if (!pageReady()) return;
    const projects = layout.projects.list();
    const expanded = Object.entries(page.workspaceExpanded ?? {}).filter(([, value]) => value === true);
    for (const [dir] of expanded) {
      const owner = projects.find((project) => project.worktree === dir || project.sandboxes?.includes(dir));
      if (owner && !workspacesEnabled(owner)) setPage("workspaceExpanded", dir, false);
    }
  });

  // Sessions of the folders on view are loaded.
  createEffect(() => {
    const project = currentProject();
    if (!project) return;
    if (!workspacesEnabled(project)) return void globalSync.project.loadSessions(project.worktree);
    const dir = directory();
    for (const id of [project.worktree, ...(project.sandboxes ?? [])]) {
      if (isExpanded(project, id) || id === dir) void globalSync.project.loadSessions(id);
    }
  });

  return { currentProject, workspacesEnabled, isExpanded, workspaceIds: projectWorkspaceIds, visibleList };
}
