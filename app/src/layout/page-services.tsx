import { useLocation, useNavigate, useParams } from "@solidjs/router";
import { useDialog } from "@velmor/ui/src/dialog";
import { WorktreeReadiness } from "@velmor/ui/src/helpers";
import { batch, createEffect, createMemo, createSignal, on, untrack } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { createSessionOps } from "../sidebar/session-ops";
import { fetchUnreadCount } from "../account/message-centre";
import { createUnreadPoll } from "../account/unread-poll";
import { DialogIMBot, DialogSelectDirectory, showLoaded } from "../components/lazy-dialogs";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import type { MessageInfo, MessagePart, SessionInfo } from "../context/global-sync/types";
import { useLayout, type LocalProject } from "../context/layout/layout";
import { useNotification } from "../context/notification/notification";
import { usePlatform } from "../context/platform";
import { useServer } from "../context/server/server";
import { useLanguage } from "../i18n";
import { base64Encode, decode64 } from "../sdk/encode";
import { retry } from "../sdk/retry";
import { Persist, persisted } from "../utils/persist";
import { addConfirmed, maintainOrder, projectPath, readConfirmed, sortSessions, visibleSessions, workspaceIds, workspaceKey } from "./page-rules";

export interface PageRecord {
  lastSession: Record<string, string>;
  activeWorkspace?: string;
  workspaceOrder: Record<string, string[]>;
  workspaceName: Record<string, string>;
  workspaceBranchName: Record<string, Record<string, string>>;
  workspaceExpanded: Record<string, boolean>;
}

export type Session = SessionInfo & { directory: string };

export interface PendingOpen {
  directory: string;
  navigate: boolean;
  list?: string[];
  external?: boolean;
}

/** The page-wide state and services that the sidebar, the commands and the notices share. */
export function createPageServices() {
  const params = useParams<{ dir?: string; id?: string }>();
  const location = useLocation();
  const navigate = useNavigate();
  const server = useServer();
  const globalSync = useGlobalSync();
  const globalSDK = useGlobalSDK();
  const layout = useLayout();
  const platform = usePlatform();
  const language = useLanguage();
  const dialog = useDialog();
  const notification = useNotification();

  const [page, setPage, , pageReady] = persisted(
    Persist.global("layout.page", ["layout.page.v1"]),
    createStore<PageRecord>({ lastSession: {}, workspaceOrder: {}, workspaceName: {}, workspaceBranchName: {}, workspaceExpanded: {} }),
  );
  const [onboarding, setOnboarding, , onboardingReady] = persisted(
    Persist.global("onboarding", ["onboarding.v1"]),
    createStore({ onboarded: false, demoMode: false }),
  );

  const directory = createMemo(() => (params.dir ? decode64(params.dir) || undefined : undefined));
  // Folders waiting for the safety notice. A request from inside the app replaces what waits; folders
  // that arrive by deep link queue up, so none of them is lost, and may be declined.
  const [pendingQueue, setPendingQueue] = createSignal<PendingOpen[]>([]);
  const pending = () => pendingQueue()[0];
  const setPending = (request: PendingOpen | undefined) => setPendingQueue(request ? [request] : []);
  const [unread, setUnread] = createSignal(0);
  const [busy, setBusySet] = createSignal<ReadonlySet<string>>(new Set());
  const [hoverSession, setHoverSession] = createSignal<string>();
  const [navElement, setNavElement] = createSignal<HTMLElement>();
  const [scrollContainer, setScrollContainer] = createSignal<HTMLElement>();
  let scrollSessionKey: string | undefined;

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
      project.worktree === currentProject()?.worktree && dir && dir !== project.worktree && !project.sandboxes?.includes(dir)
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

  // Route effects: the last project and the last session of each folder.
  createEffect(
    on([pageReady, currentProject], ([ready, project]) => {
      if (ready && project && server.projects.last() !== project.worktree) server.projects.touch(project.worktree);
    }, { defer: true }),
  );
  createEffect(
    on([pageReady, directory, () => params.id], ([ready, dir, id]) => {
      if (!ready || !dir || !id) return;
      setPage("lastSession", dir, id);
      if (page.workspaceExpanded?.[dir] === false) setPage("workspaceExpanded", dir, true);
      requestAnimationFrame(() => scrollToSession(id, `${dir}:${id}`));
    }, { defer: true }),
  );

  function scrollToSession(id: string, key: string) {
    const container = scrollContainer();
    if (!container || scrollSessionKey === key) return;
    const element = container.querySelector<HTMLElement>(`[data-session-id="${CSS.escape(id)}"]`);
    if (!element) return;
    scrollSessionKey = key;
    const box = element.getBoundingClientRect();
    const view = container.getBoundingClientRect();
    if (box.top >= view.top && box.bottom <= view.bottom) return;
    element.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }

  // Message prefetch, one request per folder at a time.
  let generation = 0;
  const queues = new Map<string, { running: number; pending: string[]; inflight: Set<string>; recent: string[] }>();
  createEffect(
    on([directory, () => server.url], () => {
      generation += 1;
      for (const queue of queues.values()) queue.pending = [];
    }),
  );

  function prefetchSession(session: { id: string; directory?: string }, priority: "low" | "high" = "low") {
    const dir = session.directory;
    if (!dir) return;
    const [child] = globalSync.child(dir, { bootstrap: false });
    if (child.message[session.id]) return;
    let queue = queues.get(dir);
    if (!queue) queues.set(dir, (queue = { running: 0, pending: [], inflight: new Set(), recent: [] }));
    if (queue.inflight.has(session.id) || queue.pending.includes(session.id)) return;
    if (!queue.recent.includes(session.id) && queue.recent.length >= 10 && priority !== "high") return;
    queue.recent = [...queue.recent.filter((id) => id !== session.id), session.id].slice(-10);
    if (priority === "high") queue.pending.unshift(session.id);
    else queue.pending.push(session.id);
    queue.pending = queue.pending.slice(0, 6);
    pump(dir);
  }

  function pump(dir: string) {
    const queue = queues.get(dir);
    if (!queue || queue.running > 0) return;
    const id = queue.pending.shift();
    if (!id) return;
    queue.running += 1;
    queue.inflight.add(id);
    const started = generation;
    void retry(() => globalSDK.client.session.messages({ directory: dir, sessionID: id, limit: 200 }))
      .then((result) => {
        if (started !== generation) return;
        const items = ((result.data ?? []) as Array<{ info: MessageInfo; parts: MessagePart[] }>).filter((item) => item?.info?.id);
        const [, setChild] = globalSync.child(dir, { bootstrap: false });
        const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
        batch(() => {
          setChild("message", id, reconcile(items.map((item) => item.info).sort(byId), { key: "id" }));
          for (const item of items) setChild("part", item.info.id, reconcile((item.parts ?? []).filter((part) => part.id).sort(byId), { key: "id" }));
        });
      })
      .catch(() => undefined)
      .finally(() => {
        queue.running -= 1;
        queue.inflight.delete(id);
        pump(dir);
      });
  }

  createEffect(() => {
    const list = visibleList();
    const id = params.id;
    untrack(() => {
      if (!id) return list.slice(0, 2).forEach((session) => prefetchSession(session));
      const index = list.findIndex((session) => session.id === id);
      if (index < 0) return;
      if (list[index + 1]) prefetchSession(list[index + 1]);
      if (list[index - 1]) prefetchSession(list[index - 1]);
    });
  });

  function navigateToProject(dir: string) {
    if (!dir) return;
    server.projects.touch(dir);
    navigate(projectPath(base64Encode(dir), page.lastSession?.[dir]));
    layout.mobileSidebar.hide();
  }

  function navigateToSession(session: { id: string; directory: string }) {
    navigate(`/${base64Encode(session.directory)}/session/${session.id}`);
    layout.mobileSidebar.hide();
  }

  function openProject(dir: string, shouldNavigate = true, external = false) {
    if (!readConfirmed().has(dir)) {
      const request = { directory: dir, navigate: shouldNavigate, external };
      if (external) setPendingQueue((queue) => [...queue.filter((item) => item.directory !== dir), request]);
      else setPending(request);
      return;
    }
    layout.projects.open(dir);
    if (shouldNavigate) navigateToProject(dir);
  }

  function resolveChoice(choice: string | string[] | null | undefined) {
    if (!choice) return;
    if (Array.isArray(choice)) {
      if (choice.length === 0) return;
      const confirmed = readConfirmed();
      if (choice.some((dir) => !confirmed.has(dir))) {
        setPending({ directory: choice[0], navigate: true, list: choice });
        return;
      }
      for (const dir of choice) layout.projects.open(dir);
      navigateToProject(choice[0]);
      return;
    }
    openProject(choice);
  }

  async function chooseProject() {
    if (platform.openDirectoryPickerDialog && server.isLocal()) {
      const choice = await platform
        .openDirectoryPickerDialog({ title: language.t("command.project.open"), multiple: true })
        .catch(() => null);
      return resolveChoice(choice);
    }
    await showLoaded(dialog, DialogSelectDirectory, () => <DialogSelectDirectory multiple onSelect={(choice) => resolveChoice(choice)} />);
  }

  function closeProject(root: string) {
    const list = layout.projects.list();
    const index = list.findIndex((project) => project.worktree === root);
    const next = index >= 0 ? list[index + 1] : undefined;
    layout.projects.close(root);
    if (next) navigateToProject(next.worktree);
    else navigate("/");
  }

  function declineSafety() {
    setPendingQueue((queue) => queue.slice(1));
  }

  function confirmSafetyAndOpen() {
    const request = untrack(pending);
    if (!request) return;
    setPendingQueue((queue) => queue.slice(1));
    if (request.list) {
      addConfirmed(request.list);
      for (const dir of request.list) layout.projects.open(dir);
      navigateToProject(request.list[0]);
      return;
    }
    addConfirmed([request.directory]);
    layout.projects.open(request.directory);
    if (request.navigate) navigateToProject(request.directory);
  }

  function setBusy(dir: string, on: boolean) {
    const key = workspaceKey(dir);
    setBusySet((current) => {
      const next = new Set(current);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });
  }

  const ops = createSessionOps();
  const unreadPoll = createUnreadPoll({ fetchCount: () => fetchUnreadCount(platform.fetch), setCount: setUnread });

  return {
    ...ops,
    page,
    setPage,
    pageReady,
    onboarding,
    setOnboarding,
    onboardingReady,
    directory,
    sessionId: () => params.id,
    location,
    currentProject,
    workspacesEnabled,
    isExpanded,
    workspaceIds: projectWorkspaceIds,
    sortSessions,
    visibleList,
    pending,
    unread,
    setUnread,
    isBusy: (dir: string) => busy().has(workspaceKey(dir)),
    setBusy,
    hoverSession,
    setHoverSession,
    navElement,
    setNavElement,
    scrollContainer,
    setScrollContainer,
    scrollToSession,
    prefetchSession,
    navigateToProject,
    navigateToSession,
    openProject,
    chooseProject,
    closeProject,
    /** Shows the chat-app bot panel on the dialog stack. */
    openIMBot: () => void showLoaded(dialog, DialogIMBot, () => <DialogIMBot />),
    confirmSafetyAndOpen,
    declineSafety,
    /** Refreshes the unread count of the message centre (it is also polled every 300 s while visible). */
    pollUnread: () => unreadPoll.poll(),
    /** Unseen notifications of a session: finished turns and errors not looked at yet. */
    unseen: (sessionId: string): Array<{ type: string }> => notification.session.unseen(sessionId),
  };
}
