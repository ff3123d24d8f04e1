import { useLocation, useParams } from "@solidjs/router";
import { useDialog } from "@velmor/ui/src/dialog";
import { createEffect, createMemo, createSignal, on } from "solid-js";
import { createStore } from "solid-js/store";
import { createSessionOps } from "../sidebar/session-ops";
import { fetchUnreadCount } from "../account/message-centre";
import { createUnreadPoll } from "../account/unread-poll";
import { DialogIMBot, showLoaded } from "../components/lazy-dialogs";
import { useNotification } from "../context/notification/notification";
import { usePlatform } from "../context/platform";
import { useServer } from "../context/server/server";
import { decode64 } from "../sdk/encode";
import { Persist, persisted } from "../utils/persist";
import type { PageRecord } from "./page-record";
import { sortSessions, workspaceKey } from "./page-rules";
import { createProjectOpening } from "./project-opening";
import { createProjectView } from "./project-view";
import { createSessionPrefetch } from "./session-prefetch";
import { createSessionScroll } from "./session-scroll";

/** The page-wide state and services that the sidebar, the commands and the notices share. */
export function createPageServices() {
  const params = useParams<{ dir?: string; id?: string }>();
  const location = useLocation();
  const server = useServer();
  const platform = usePlatform();
  const dialog = useDialog();
  const notification = useNotification();

  const [page, setPage, , pageReady] = persisted(
    Persist.global("layout.page", ["layout.page.v1"]),
    createStore<PageRecord>({
      lastSession: {},
      workspaceOrder: {},
      workspaceName: {},
      workspaceBranchName: {},
      workspaceExpanded: {},
    }),
  );
  const [onboarding, setOnboarding, , onboardingReady] = persisted(
    Persist.global("onboarding", ["onboarding.v1"]),
    createStore({ onboarded: false, demoMode: false }),
  );

  const directory = createMemo(() => (params.dir ? decode64(params.dir) || undefined : undefined));
  const [unread, setUnread] = createSignal(0);
  const [busy, setBusySet] = createSignal<ReadonlySet<string>>(new Set());
  const [hoverSession, setHoverSession] = createSignal<string>();
  const [navElement, setNavElement] = createSignal<HTMLElement>();

  const view = createProjectView({ directory, page, setPage, pageReady });
  const { currentProject } = view;
  const { scrollContainer, setScrollContainer, scrollToSession } = createSessionScroll();

  // Route effects: the last project and the last session of each folder.
  createEffect(
    on(
      [pageReady, currentProject],
      ([ready, project]) => {
        if (ready && project && server.projects.last() !== project.worktree) server.projects.touch(project.worktree);
      },
      { defer: true },
    ),
  );
  createEffect(
    on(
      [pageReady, directory, () => params.id],
      ([ready, dir, id]) => {
        if (!ready || !dir || !id) return;
        setPage("lastSession", dir, id);
        if (page.workspaceExpanded?.[dir] === false) setPage("workspaceExpanded", dir, true);
        requestAnimationFrame(() => scrollToSession(id, `${dir}:${id}`));
      },
      { defer: true },
    ),
  );

  const prefetchSession = createSessionPrefetch({
    directory,
    sessionId: () => params.id,
    visibleList: view.visibleList,
  });
  const opening = createProjectOpening(page);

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
    ...view,
    sortSessions,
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
    ...opening,
    /** Shows the chat-app bot panel on the dialog stack. */
    openIMBot: () => void showLoaded(dialog, DialogIMBot, () => <DialogIMBot />),
    /** Refreshes the unread count of the message centre (it is also polled every 300 s while visible). */
    pollUnread: () => unreadPoll.poll(),
    /** Unseen notifications of a session: finished turns and errors not looked at yet. */
    unseen: (sessionId: string): Array<{ type: string }> => notification.session.unseen(sessionId),
  };
}
