import "./page-layout.css";
import { createMediaQuery } from "@solid-primitives/media";
import { useDialog } from "@velmor/ui/src/dialog";
import { ResizeHandle } from "@velmor/ui/src/motion";
import { showToast, ToastRegion } from "@velmor/ui/src/toast";
import { createEffect, createMemo, createSignal, Show, type ParentProps } from "solid-js";
import { useCommand } from "../command/command";
import {
  DialogSelectProvider,
  DialogSelectServer,
  DialogSettings,
  lazyDialog,
  showLoaded,
  WhenLoaded,
} from "../components/lazy-dialogs";
import { usePlatform } from "../context/platform";
import { useServer } from "../context/server/server";
import { useLayout } from "../context/layout/layout";
import { locales, nextLocale, useLanguage } from "../i18n";
import { makeHandleOpenDemo } from "../onboarding/open-demo";
import { startPageNotices } from "../notices/page-notices";
import { SidebarContent } from "../sidebar/sidebar-content";
import { offsetIndex, unseenIndex } from "./page-rules";
import { PageContext } from "./page-context";
import { createPageServices } from "./page-services";
import { SafetyNotice } from "./safety-notice";
import { Titlebar } from "./titlebar";

/** Screens of the page layout that most starts do not show: the first-run onboarding and the tour. */
const Onboarding = lazyDialog(() => import("../onboarding/onboarding").then((module) => module.Onboarding));
const DemoGuide = lazyDialog(() => import("../onboarding/demo-guide").then((module) => module.DemoGuide));

/** The frame around every page: title bar, sidebar, main area, safety notice and toasts. */
export function PageLayout(props: ParentProps) {
  const services = createPageServices();
  const layout = useLayout();
  const language = useLanguage();
  const command = useCommand();
  const dialog = useDialog();
  const server = useServer();
  const platform = usePlatform();
  const wide = createMediaQuery("(min-width: 80rem)");
  const [autoselect, setAutoselect] = createSignal(!services.directory());
  const hadDirectoryAtMount = !!services.directory();

  startPageNotices(services);

  const openSettings = () => void showLoaded(dialog, DialogSettings, () => <DialogSettings />);

  // The start-up choice: the server's last project (or the first one) is opened once.
  const choicePending = createMemo(
    () =>
      autoselect() &&
      !hadDirectoryAtMount &&
      !services.directory() &&
      (!services.pageReady() || !layout.ready() || layout.projects.list().length > 0),
  );
  createEffect(() => {
    if (!services.pageReady() || !layout.ready() || !autoselect() || hadDirectoryAtMount || services.directory())
      return;
    const list = layout.projects.list();
    // The choice belongs to the start: with no project listed then, a project opened later is not
    // taken for one.
    if (list.length === 0) return void setAutoselect(false);
    const chosen = list.find((project) => project.worktree === server.projects.last()) ?? list[0];
    setAutoselect(false);
    services.openProject(chosen.worktree, true);
  });

  function navigateSessionByOffset(delta: number) {
    const list = services.visibleList();
    const index = offsetIndex(
      list.length,
      list.findIndex((session) => session.id === services.sessionId()),
      delta,
    );
    if (index === undefined) return;
    const forward = list[(index + (delta > 0 ? 1 : -1) + list.length) % list.length];
    const backward = list[(index - (delta > 0 ? 1 : -1) + list.length) % list.length];
    if (forward) services.prefetchSession(forward, "high");
    if (backward) services.prefetchSession(backward, "low");
    const target = list[index];
    services.navigateToSession(target);
    queueMicrotask(() => services.scrollToSession(target.id, `${target.directory}:${target.id}`));
  }

  function navigateSessionByUnseen(delta: number) {
    const list = services.visibleList();
    const flags = list.map((session) => services.unseen(session.id).length > 0);
    const index = unseenIndex(
      flags,
      list.findIndex((session) => session.id === services.sessionId()),
      delta,
    );
    if (index === undefined) return;
    const target = list[index];
    services.prefetchSession(target, "high");
    services.navigateToSession(target);
    queueMicrotask(() => services.scrollToSession(target.id, `${target.directory}:${target.id}`));
  }

  async function archiveRouteSession() {
    const id = services.sessionId();
    const session = services.visibleList().find((item) => item.id === id);
    if (session) await services.archiveSession(session);
  }

  command.register(() => {
    const view = language.t("command.category.view");
    const session = language.t("command.category.session");
    const lang = language.t("command.category.language");
    return [
      {
        id: "sidebar.toggle",
        title: language.t("command.sidebar.toggle"),
        category: view,
        keybind: "mod+b",
        onSelect: () => layout.sidebar.toggle(),
      },
      {
        id: "project.open",
        title: language.t("command.project.open"),
        category: language.t("command.category.project"),
        keybind: "mod+o",
        onSelect: () => void services.chooseProject(),
      },
      {
        id: "provider.connect",
        title: language.t("command.provider.connect"),
        category: language.t("command.category.provider"),
        onSelect: () => void showLoaded(dialog, DialogSelectProvider, () => <DialogSelectProvider />),
      },
      {
        id: "server.switch",
        title: language.t("command.server.switch"),
        category: language.t("command.category.server"),
        onSelect: () => void showLoaded(dialog, DialogSelectServer, () => <DialogSelectServer />),
      },
      {
        id: "settings.open",
        title: language.t("command.settings.open"),
        category: language.t("command.category.settings"),
        keybind: "mod+comma",
        onSelect: openSettings,
      },
      {
        id: "session.previous",
        title: language.t("command.session.previous"),
        category: session,
        keybind: "alt+arrowup",
        onSelect: () => navigateSessionByOffset(-1),
      },
      {
        id: "session.next",
        title: language.t("command.session.next"),
        category: session,
        keybind: "alt+arrowdown",
        onSelect: () => navigateSessionByOffset(1),
      },
      {
        id: "session.previous.unseen",
        title: language.t("command.session.previous.unseen"),
        category: session,
        keybind: "shift+alt+arrowup",
        onSelect: () => navigateSessionByUnseen(-1),
      },
      {
        id: "session.next.unseen",
        title: language.t("command.session.next.unseen"),
        category: session,
        keybind: "shift+alt+arrowdown",
        onSelect: () => navigateSessionByUnseen(1),
      },
      {
        id: "session.archive",
        title: language.t("command.session.archive"),
        category: session,
        keybind: "mod+shift+backspace",
        disabled: !services.directory() || !services.sessionId(),
        onSelect: () => void archiveRouteSession(),
      },
      {
        id: "language.cycle",
        title: language.t("command.language.cycle"),
        category: lang,
        onSelect: () => {
          const next = nextLocale(language.locale());
          language.setLocale(next);
          showToast({ title: language.t("toast.language.title"), description: language.label(next) });
        },
      },
      ...locales.map((code) => ({
        id: `language.set.${code}`,
        title: language.t("command.language.set", { language: language.label(code) }),
        category: lang,
        onSelect: () => language.setLocale(code),
        onHighlight: () => void language.prepare(code),
      })),
    ];
  });

  // The demo opens like any other folder: the first time, behind the safety notice.
  const handleOpenDemo = makeHandleOpenDemo({
    invoke: window.__FRAMEWORK__ ? (command) => window.__FRAMEWORK__!.core.invoke(command) : undefined,
    setOnboarding: (patch) => services.setOnboarding(patch),
    openProject: (directory) => services.openProject(directory),
  });

  const main = () => {
    if (choicePending()) return <div class="size-full" />;
    if (services.directory() || (services.onboardingReady() && services.onboarding.onboarded)) return props.children;
    if (services.onboardingReady())
      return (
        <WhenLoaded view={Onboarding} fallback={<div class="size-full" />}>
          <Onboarding
            onOpenDemo={handleOpenDemo}
            onOpenProject={() => void services.chooseProject()}
            onComplete={() => services.setOnboarding("onboarded", true)}
          />
        </WhenLoaded>
      );
    return <div class="size-full" />;
  };

  return (
    <PageContext.Provider value={services}>
      <div data-component="page-layout" class="flex min-h-0 w-full flex-1 flex-col bg-background-base">
        <Titlebar />
        <div class="flex min-h-0 flex-1">
          <Show when={wide()}>
            <nav
              data-component="sidebar-nav-desktop"
              aria-label={language.t("sidebar.nav.projectsAndSessions")}
              ref={services.setNavElement}
              class="relative flex h-full shrink-0 flex-col"
              style={{ width: `${Math.max(layout.sidebar.width(), 244)}px` }}
            >
              <SidebarContent mobile={false} />
              <ResizeHandle
                direction="horizontal"
                size={layout.sidebar.width()}
                min={244}
                max={window.innerWidth * 0.3}
                collapseThreshold={244}
                onResize={(width) => {
                  layout.sidebar.resize(width);
                  if (!layout.sidebar.opened()) layout.sidebar.open();
                }}
                onCollapse={() => layout.sidebar.close()}
              />
            </nav>
          </Show>
          <Show when={!wide()}>
            <div
              data-component="mobile-overlay"
              class="fixed inset-x-0 bottom-0 top-10 z-40 bg-black/30"
              classList={{ "pointer-events-none opacity-0": !layout.mobileSidebar.opened() }}
              onClick={(event) => event.target === event.currentTarget && layout.mobileSidebar.hide()}
            >
              <nav
                data-component="sidebar-nav-mobile"
                aria-label={language.t("sidebar.nav.projectsAndSessions")}
                class="absolute bottom-0 start-0 top-0 flex flex-col bg-background-base"
                style={{ width: "288px" }}
                data-opened={layout.mobileSidebar.opened() ? "" : undefined}
                onClick={(event) => event.stopPropagation()}
              >
                <SidebarContent mobile />
              </nav>
            </div>
          </Show>
          {/* The pages clip and scroll themselves. A clip here, around the session's scrolling list, made
              WebKit composite each frame of the window at several times the cost of the same frame
              without it; only the rounded corner beside a closed sidebar needs one. Positioned, so a
              page can fill it by insets (the session page does). */}
          <main
            data-component="main-area"
            class="relative min-w-0 flex-1"
            classList={{
              "border-l border-border-weak-base rounded-tl-xl overflow-hidden": wide() && !layout.sidebar.opened(),
            }}
          >
            {main()}
          </main>
        </div>
        {/* Keyed: each request gets its own notice, which never reads a request that was just answered. */}
        <Show when={services.pending()} keyed>
          {(request) => (
            <SafetyNotice
              directories={request.list ?? [request.directory]}
              onConfirm={services.confirmSafetyAndOpen}
              onDecline={request.external ? services.declineSafety : undefined}
            />
          )}
        </Show>
        {/* The tour waits while a safety notice asks about the folder it is about to show. */}
        <Show when={services.onboardingReady() && services.onboarding.demoMode && !services.pending()}>
          <WhenLoaded view={DemoGuide}>
            <DemoGuide
              onClose={() => services.setOnboarding("demoMode", false)}
              onOpenLink={(url) => platform.openLink(url)}
            />
          </WhenLoaded>
        </Show>
        <ToastRegion />
      </div>
    </PageContext.Provider>
  );
}
