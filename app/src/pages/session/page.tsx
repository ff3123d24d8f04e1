import { createMediaQuery } from "@solid-primitives/media";
import { useParams } from "@solidjs/router";
import { createAutoScroll } from "@velmor/ui/src/auto-scroll";
import { useMarkdownPreparer } from "@velmor/ui/src/markdown/markdown";
import { turnSummaryMarkdown } from "@velmor/ui/src/session-turn";
import { ResizeHandle } from "@velmor/ui/src/motion";
import { Tabs } from "@velmor/ui/src/controls";
import { useDialog } from "@velmor/ui/src/dialog";
import {
  batch,
  createComputed,
  createEffect,
  createMemo,
  createSignal,
  on,
  onCleanup,
  Show,
  untrack,
  type JSX,
} from "solid-js";
import { reconcile } from "solid-js/store";
import { DialogSelectFile } from "./dialog-select-file";
import { SessionFileTree } from "../../components/file-tree/session-file-tree";
import { DialogFork } from "./dialog-fork";
import { DialogSelectMcp } from "./dialog-select-mcp";
import { DialogSelectModel, DialogSelectModelUnpaid } from "../../providers/dialog-select-model";
import { useData } from "../../context/data/data";
import { useFile } from "../../context/file/file";
import { useLayout } from "../../context/layout/layout";
import { useLocal } from "../../context/local";
import { usePrompt } from "../../context/prompt/prompt";
import { useProviders } from "../../context/providers";
import { useSync } from "../../context/sync/sync";
import { useTerminal } from "../../context/terminal/terminal";
import { useLanguage } from "../../i18n";
import { buildHandoffFiles, buildPreviewPrompt, buildTerminalLabel, SessionHandoff } from "./handoff";
import { SessionHeader } from "./header/session-header";
import { MessageList } from "./message-list";
import { NewSessionView } from "./new-session-view";
import { createMessageNavigation } from "./message-navigation";
import { PromptDock } from "./prompt-dock";
import { createHandleKeyDown } from "./file-tabs/keyboard";
import { registerSessionCommands } from "./session-commands";
import { createPageState, createSessionModel, firstTurns, keptStart, turnWindow } from "./session-model";
import { SessionReviewPane, SidePanel } from "./side-panel";
import { createSidePanel } from "./side-panel-controller";
import { TerminalPanel } from "./terminal-panel";
import { SidebarSlot } from "./sidebar-slot";
import { wheelDeltaPx } from "./scroll-gesture";
import { createTurnBackfill } from "./turn-backfill";
import "./session-page.css";

/** The conversation page of one project folder: "/:dir/session/:id?". */
export default function Page(): JSX.Element {
  const params = useParams<{ dir: string; id?: string }>();
  const sync = useSync();
  const data = useData();
  const layout = useLayout();
  const local = useLocal();
  const prompt = usePrompt();
  const terminal = useTerminal();
  const file = useFile();
  const dialog = useDialog();
  const language = useLanguage();
  const desktop = createMediaQuery("(min-width: 768px)");
  const providers = useProviders();

  const sessionId = () => params.id;
  const pageKey = createMemo(() => (params.id ? `${params.dir}/${params.id}` : params.dir));
  const [state, setState] = createPageState();
  const model = createSessionModel(sessionId, state);
  const view = createMemo(() => layout.view(pageKey));
  const tabs = createMemo(() => layout.tabs(pageKey));
  const mobileTabs = () => !desktop() && !!sessionId();
  const panel = createSidePanel({
    sessionId,
    model,
    view,
    tabs,
    desktop,
    mobileChanges: () => mobileTabs() && state.mobileTab === "changes",
  });
  const openPalette = (mode?: "files") =>
    dialog.show(() => <DialogSelectFile mode={mode} onOpenFile={panel.showAllFiles} />);

  const [scroller, setScroller] = createSignal<HTMLElement>();
  let gestureAt = 0;
  const gesture = { at: () => gestureAt, mark: () => void (gestureAt = Date.now()) };
  let editor: HTMLDivElement | undefined;

  const autoScroll = createAutoScroll({ working: () => true, overflowAnchor: "dynamic" });
  const prepareMarkdown = useMarkdownPreparer();
  const backfill = createTurnBackfill({
    turnStart: model.turnStart,
    setTurnStart: (value) => setState("turnStart", value),
    scroller,
    gestureAt: gesture.at,
    // The summaries of the turns to add, as their folded turns show them (a turn the user unfolded
    // converts its steps when built).
    prepare: (from, to) => {
      const id = sessionId();
      if (!id) return Promise.resolve();
      const messages = data.store.message[id] ?? [];
      const partsOf = (messageID: string) => data.store.part[messageID] ?? [];
      const texts = model
        .visibleUserMessages()
        .slice(from, to)
        .map((message) => turnSummaryMarkdown(messages, partsOf, message.id, data.directory))
        .filter((entry) => entry !== undefined);
      return prepareMarkdown(texts);
    },
  });
  const navigation = createMessageNavigation({
    sessionId,
    model,
    state,
    setState,
    scroller,
    autoScroll,
    scheduleBackfill: backfill.schedule,
    desktop,
  });

  // A new permission request of the session must be seen, even when the user scrolled away: the list
  // goes to the bottom, where its card is, and follows it while its contents grow. The turns' own
  // controllers cannot do this, since the list, not a turn, is what scrolls.
  createEffect(
    on(
      [sessionId, () => (sessionId() ? (sync.data.permission[sessionId()!]?.length ?? 0) : 0)] as const,
      ([id, count], previous) => {
        if (id && previous?.[0] === id && count > previous[1]) autoScroll.forceScrollToBottom();
      },
    ),
  );

  // Loading: the session record and its newest messages, once per Sync context.
  createEffect(() => {
    const id = sessionId();
    if (id) void sync.session.sync(id).catch(() => undefined);
  });

  // An opened session continues with the agent and model of its last prompt.
  createEffect(
    on(model.lastUserMessage, (message) => {
      if (!message) return;
      if (message.agent) local.agent.set(message.agent);
      if (message.model?.providerID && message.model.modelID) local.model.set(message.model);
    }),
  );

  // A new session starts with nothing singled out and every turn's steps folded.
  createEffect(
    on(
      sessionId,
      () =>
        batch(() => {
          setState("messageId", undefined);
          setState("expanded", reconcile({}));
        }),
      { defer: true },
    ),
  );

  // The newest turn shows its steps while the agent works and folds them when it is done.
  createEffect(
    on([model.working, () => model.lastUserMessage()?.id], ([working, id]) => {
      if (id) setState("expanded", id, working);
    }),
  );

  // Whether the turns drawn fill the list's view when it is at the bottom: the turns before them are
  // then out of sight.
  function turnsFillView(): boolean {
    const element = scroller();
    const first = element?.querySelector('[data-slot="turn"]');
    if (!element || !first) return false;
    const top = first.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop;
    return element.scrollHeight - top > element.clientHeight;
  }

  // A session shown (and its messages loaded) draws its newest turns first. Where they fill the list,
  // the rest of the window waits for the backfill, after the frame; where they do not, it is drawn
  // before the frame (the check runs in the frame, once their contents are in), so the list never
  // shows a gap above them. Older turns are backfilled while idle.
  createEffect(
    on([sessionId, model.messagesLoaded], ([id, loaded]) => {
      backfill.cancel();
      const count = untrack(() => model.visibleUserMessages().length);
      const first = Math.max(0, count - firstTurns);
      batch(() => {
        setState("turnSession", id && loaded ? id : undefined);
        setState("turnStart", id && loaded ? first : 0);
      });
      if (id && loaded && first > 0) {
        const frame = requestAnimationFrame(() => {
          if (state.turnSession !== id || state.turnStart !== first || turnsFillView()) return;
          setState("turnStart", Math.max(0, count - turnWindow));
        });
        onCleanup(() => cancelAnimationFrame(frame));
      }
      backfill.schedule();
    }),
  );

  // Older messages read in after the turns were windowed (the session's neighbours are read ahead
  // with fewer messages than the page reads) come before the window's first turn: the window keeps
  // that turn, so the newest turns stay the ones drawn, and the backfill goes on from there. Before
  // the list renders, so it never draws the wider window.
  createComputed(
    on(model.visibleUserMessages, (list, previous) => {
      if (!previous || untrack(() => state.turnSession) !== untrack(sessionId)) return;
      const start = untrack(() => state.turnStart);
      const kept = keptStart(previous, list, start);
      if (kept !== start) {
        setState("turnStart", kept);
        backfill.schedule();
      }
    }),
  );

  // The hand-over record for the next page instance.
  createEffect(() => {
    if (prompt.ready()) SessionHandoff.set("prompt", buildPreviewPrompt(prompt.current()));
  });
  createEffect(() => {
    if (terminal.ready())
      SessionHandoff.set(
        "terminals",
        terminal.all().map((tab) => buildTerminalLabel(tab, language.t)),
      );
  });
  createEffect(() => {
    if (file.ready())
      SessionHandoff.set("files", reconcile(buildHandoffFiles(tabs().all(), file.pathFromTab, file.selectedLines)));
  });

  function setActiveMessage(id: string | undefined) {
    const message = id ? model.visibleUserMessages().find((item) => item.id === id) : undefined;
    if (message) navigation.scrollToMessage(message, "auto");
    else setState("messageId", id);
  }

  function resume() {
    navigation.resume();
  }

  registerSessionCommands({
    sessionId,
    model,
    state,
    setState,
    pageKey,
    navigateByOffset: navigation.navigateByOffset,
    setActiveMessage,
    addSelectionToContext: panel.addSelectionToContext,
    dialogs: {
      selectFile: () => openPalette(),
      selectModel: () =>
        dialog.show(() => (providers.paid().length > 0 ? <DialogSelectModel /> : <DialogSelectModelUnpaid />)),
      selectMcp: () => dialog.show(() => <DialogSelectMcp />),
      fork: () => dialog.show(() => <DialogFork />),
    },
  });

  // Outside fields, buttons and dialogs (and with the terminal closed) paging keys scroll the list
  // and a printable key starts typing in the prompt editor.
  const onKeyDown = createHandleKeyDown({ dialog, getInputRef: () => editor, view, markScrollGesture: gesture.mark });
  document.addEventListener("keydown", onKeyDown);
  onCleanup(() => document.removeEventListener("keydown", onKeyDown));

  function onPromptHeight(height: number) {
    if (height === state.promptHeight) return;
    const element = scroller();
    const nearBottom = !!element && element.scrollHeight - element.clientHeight - element.scrollTop <= 10;
    setState("promptHeight", height);
    if (nearBottom) requestAnimationFrame(() => element && (element.scrollTop = element.scrollHeight));
  }

  // The list's frame ends above the prompt dock's opaque part, so the wheel over the dock's margins
  // beside the prompt meets the message area itself: it scrolls the list, as it did over the list.
  function onMessageAreaWheel(event: WheelEvent) {
    const element = scroller();
    if (event.target !== event.currentTarget || !element) return;
    gesture.mark();
    element.scrollBy(0, wheelDeltaPx(event, element.clientHeight));
  }

  const sidePanelShown = () => desktop() && layout.fileTree.opened() && layout.fileTree.previewOpened();
  const narrow = () => desktop() && !layout.fileTree.opened();

  return (
    <div data-component="session-page" class="session-page" data-session={sessionId() ?? "new"}>
      <SessionHeader />
      <Show when={desktop() && layout.fileTree.opened()}>
        <SidebarSlot id="sidebar-file-tree-slot">
          <SessionFileTree
            diffs={model.diffs()}
            changeCount={model.changeCount()}
            diffsLoaded={panel.diffsLoaded()}
            activeDiff={panel.activeDiff()}
            onFileClick={(path) => void panel.handleFileClick(path)}
            onChangeClick={panel.focusReviewDiff}
          />
        </SidebarSlot>
      </Show>
      <Show when={mobileTabs()}>
        <Tabs
          value={state.mobileTab}
          onChange={(value: string) => setState("mobileTab", value as "session" | "changes")}
          data-slot="mobile-tabs"
        >
          <Tabs.List>
            <Tabs.Trigger value="session">{language.t("session.tab.session")}</Tabs.Trigger>
            <Tabs.Trigger value="changes">
              {model.hasChanges()
                ? language.t("session.review.filesChanged", { count: model.changeCount() })
                : language.t("session.review.change.other")}
            </Tabs.Trigger>
          </Tabs.List>
        </Tabs>
      </Show>
      <div data-slot="session-body" class="session-body">
        <div
          data-slot="session-column"
          class="session-main"
          data-narrow={narrow() ? "" : undefined}
          style={{
            "--prompt-height": `${state.promptHeight}px`,
            ...(sidePanelShown() ? { width: `${layout.session.width()}px`, flex: "none" } : {}),
          }}
        >
          <div
            data-slot="message-area"
            class="session-message-area"
            on:wheel={{ handleEvent: onMessageAreaWheel, passive: true }}
          >
            <Show
              when={sessionId()}
              fallback={
                <div data-slot="new-session" class="session-new">
                  <NewSessionView />
                </div>
              }
            >
              {(id) => (
                <Show when={model.activeMessage()}>
                  <Show
                    when={!(mobileTabs() && state.mobileTab === "changes")}
                    fallback={
                      <div data-slot="mobile-review" class="session-mobile-review">
                        <SessionReviewPane panel={panel} model={model} view={view} tabs={tabs} mobile />
                      </div>
                    }
                  >
                    <MessageList
                      sessionId={id()}
                      model={model}
                      state={state}
                      setState={setState}
                      autoScroll={autoScroll}
                      setScroller={setScroller}
                      gesture={gesture}
                      onUserScroll={navigation.scheduleSpy}
                      onResume={resume}
                    />
                  </Show>
                </Show>
              )}
            </Show>
          </div>
          <PromptDock
            sessionId={sessionId()}
            permission={model.dockedPermission()}
            responding={state.responding}
            setResponding={(value) => setState("responding", value)}
            onHeight={onPromptHeight}
            onSubmit={resume}
            editorRef={(element) => (editor = element)}
          />
          <Show when={sidePanelShown()}>
            <ResizeHandle
              direction="horizontal"
              edge="end"
              size={layout.session.width()}
              min={350}
              max={Math.round(window.innerWidth * 0.75)}
              onResize={layout.session.resize}
              class="session-resize"
            />
          </Show>
        </div>
        <Show when={sidePanelShown()}>
          <SidePanel
            panel={panel}
            sessionId={sessionId()}
            model={model}
            view={view}
            tabs={tabs}
            onOpenFiles={() => openPalette("files")}
          />
        </Show>
      </div>
      <Show when={desktop() && view().terminal.opened()}>
        <TerminalPanel />
      </Show>
    </div>
  );
}
