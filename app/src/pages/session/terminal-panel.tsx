// The terminal panel along the bottom of the session page: one tab per pseudo-terminal of the
// folder, every terminal mounted while the panel is shown, the active one displayed.
import { ContextMenu } from "@kobalte/core/context-menu";
import {
  closestCenter,
  createSortable,
  DragDropProvider,
  DragDropSensors,
  DragOverlay,
  SortableProvider,
  maybeTransformStyle,
  type DragEvent,
} from "@thisbeyond/solid-dnd";
import { useParams } from "@solidjs/router";
import { Button, IconButton } from "@velmor/ui/src/button";
import { Tabs } from "@velmor/ui/src/controls";
import { ResizeHandle } from "@velmor/ui/src/motion";
import { TooltipKeybind } from "@velmor/ui/src/overlays";
import { showToast } from "@velmor/ui/src/toast";
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show, untrack, type JSX } from "solid-js";
import { useCommand } from "../../command/command";
import { Terminal, type TerminalScreen } from "../../components/terminal/terminal";
import { useLayout } from "../../context/layout/layout";
import { useSDK } from "../../context/sdk/sdk";
import { usePlatform } from "../../context/platform";
import { useServer } from "../../context/server";
import { useTerminal, type TerminalTab } from "../../context/terminal/terminal";
import { useLanguage } from "../../i18n";
import { askEngine, pause, type EngineAnswer } from "../../utils/ask-engine";
import type { SaveNowDetail } from "../../utils/save-now";
import { workspaceStoreFile } from "../../utils/persist";
import { ConstrainDragYAxis, getDraggableId } from "../../workspaces/drag";
import { createStripChoice } from "./file-tabs/file-tabs";
import { buildTerminalLabel, SessionHandoff } from "./handoff";
import "./terminal-panel.css";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** Replacements of a terminal whose connection keeps failing, before it is left as it is. */
export const maxReplacements = 3;

// Failed starts per terminal, carried over to its replacement; kept while the page lives, since the
// panel's components come and go with the session.
const failures = new Map<string, number>();

/**
 * What to do when a terminal's connection fails: replace it by a new one while the replacements
 * stay within the bound; past it, leave it and say so once.
 */
export function nextFailureStep(
  id: string,
  table: Map<string, number> = failures,
): { replace: boolean; attempt: number } {
  const attempt = (table.get(id) ?? 0) + 1;
  table.delete(id);
  return { replace: attempt <= maxReplacements, attempt };
}

/**
 * What follows a lost connection, once the engine has said whether it still runs the terminal: a
 * terminal that still runs gets a new one in its place at once; one whose program is gone (the
 * engine ended or started again, or the program exited) or that the engine did not answer about
 * stays on screen as it was, marked ended, until the user starts a new one.
 */
export function afterConnectionLoss(answer: EngineAnswer<unknown>): "replace" | "ended" {
  if (answer.status !== "found") return "ended";
  return (answer.value as { data?: { status?: unknown } } | undefined)?.data?.status === "running"
    ? "replace"
    : "ended";
}

/** Focuses a terminal as a tab click does: its text area, else a pointer press on its element. */
export function focusTerminal(id: string) {
  const element = document.querySelector(
    `#terminal-wrapper-${CSS.escape(id)} [data-component="terminal"]`,
  ) as HTMLElement | null;
  if (!element) return;
  const area = element.querySelector("textarea");
  if (area) {
    area.focus();
    return;
  }
  element.focus();
  element.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true }));
}

function blurFocused() {
  (document.activeElement as HTMLElement | null)?.blur?.();
}

export function createTerminalDragHandlers(options: {
  setStore: (id: string | undefined) => void;
  terminal: Pick<ReturnType<typeof useTerminal>, "all" | "move" | "active">;
}) {
  return {
    handleTerminalDragStart(event: DragEvent) {
      const id = getDraggableId(event);
      if (id) options.setStore(id);
    },
    handleTerminalDragOver(event: DragEvent) {
      const from = getDraggableId(event);
      const to = event.droppable?.id;
      if (!from || typeof to !== "string") return;
      const ids = options.terminal.all().map((tab) => tab.id);
      const fromIndex = ids.indexOf(from);
      const toIndex = ids.indexOf(to);
      if (fromIndex < 0 || toIndex < 0 || fromIndex === toIndex) return;
      options.terminal.move(from, toIndex);
    },
    handleTerminalDragEnd() {
      options.setStore(undefined);
      setTimeout(() => {
        const active = options.terminal.active();
        if (active) focusTerminal(active);
      }, 0);
    },
  };
}

export function SortableTerminalTab(props: { terminal: TerminalTab; onClose?: () => void }): JSX.Element {
  const terminal = useTerminal();
  const language = useLanguage();
  const sortable = createSortable(props.terminal.id);
  const [editing, setEditing] = createSignal(false);
  const [draft, setDraft] = createSignal("");
  let input: HTMLInputElement | undefined;
  let saveOnBlur = false;

  const label = () => buildTerminalLabel(props.terminal, language.t);

  function startEditing() {
    setDraft(props.terminal.title);
    saveOnBlur = false;
    setEditing(true);
    setTimeout(() => {
      input?.focus();
      input?.select();
      setTimeout(() => (saveOnBlur = true), 100);
    }, 10);
  }

  function save() {
    if (!editing()) return;
    const title = draft().trim();
    setEditing(false);
    if (title && title !== props.terminal.title) terminal.update({ id: props.terminal.id, title });
  }

  function close() {
    const last = terminal.all().length === 1;
    terminal.close(props.terminal.id);
    if (last) props.onClose?.();
  }

  const onClick = () => {
    if (editing()) return;
    terminal.open(props.terminal.id);
    // The tab list focuses the pressed tab after this handler; the terminal takes the focus after it.
    setTimeout(() => {
      blurFocused();
      focusTerminal(props.terminal.id);
    });
  };

  // Made here, outside the context menu: the menu keeps an item list of its own, and a trigger made
  // inside it would join that list instead of the tab list's, leaving the tab list without items to
  // move between with the arrow keys.
  const trigger = (
    <Tabs.Trigger
      value={props.terminal.id}
      onClick={onClick}
      onDblClick={startEditing}
      closeButton={
        <IconButton
          icon="close"
          variant="ghost"
          aria-label={language.t("terminal.close")}
          data-action="terminal-close"
          onClick={close}
        />
      }
      hideCloseButton
    >
      <span data-slot="terminal-tab-label" dir="auto">
        {label()}
      </span>
    </Tabs.Trigger>
  );

  return (
    <div
      ref={sortable.ref}
      data-component="terminal-tab"
      data-terminal={props.terminal.id}
      data-dragging={sortable.isActiveDraggable ? "" : undefined}
      style={maybeTransformStyle(sortable.transform)}
      onMouseDown={(event) => event.preventDefault()}
    >
      <ContextMenu>
        <ContextMenu.Trigger as="div" {...sortable.dragActivators}>
          {trigger}
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content data-component="dropdown-menu-content">
            <ContextMenu.Item data-slot="dropdown-menu-item" data-action="terminal-rename" onSelect={startEditing}>
              <ContextMenu.ItemLabel data-slot="dropdown-menu-item-label">
                {language.t("common.rename")}
              </ContextMenu.ItemLabel>
            </ContextMenu.Item>
            <ContextMenu.Item data-slot="dropdown-menu-item" data-action="terminal-context-close" onSelect={close}>
              <ContextMenu.ItemLabel data-slot="dropdown-menu-item-label">
                {language.t("common.close")}
              </ContextMenu.ItemLabel>
            </ContextMenu.Item>
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu>
      <Show when={editing()}>
        <input
          ref={input}
          id={`terminal-title-input-${props.terminal.id}`}
          data-slot="terminal-title-input"
          dir="auto"
          value={draft()}
          onInput={(event) => setDraft(event.currentTarget.value)}
          onMouseDown={(event) => event.stopPropagation()}
          onPointerDown={(event) => event.stopPropagation()}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === "Enter") {
              event.preventDefault();
              save();
            } else if (event.key === "Escape") {
              event.preventDefault();
              setEditing(false);
            }
          }}
          onBlur={() => saveOnBlur && save()}
        />
      </Show>
    </div>
  );
}

function DragLabel(props: { id: string | undefined; t: Translate }): JSX.Element {
  const terminal = useTerminal();
  const tab = () => terminal.all().find((item) => item.id === props.id);
  return (
    <Show when={tab()}>
      {(found) => <div data-component="terminal-drag-overlay">{buildTerminalLabel(found(), props.t)}</div>}
    </Show>
  );
}

/** The panel; shown by the session page while the terminal is open on a wide enough window. */
export function TerminalPanel(): JSX.Element {
  const params = useParams<{ dir: string; id?: string }>();
  const layout = useLayout();
  const terminal = useTerminal();
  const command = useCommand();
  const language = useLanguage();
  const platform = usePlatform();
  const sdk = useSDK();
  const server = useServer();
  const view = createMemo(() => layout.view(() => (params.id ? `${params.dir}/${params.id}` : params.dir)));
  const [dragging, setDragging] = createSignal<string>();

  const ids = createMemo(() => terminal.all().map((tab) => tab.id), undefined, {
    equals: (a, b) => a.length === b.length && a.every((id, i) => id === b[i]),
  });
  const tabOf = (id: string) => terminal.all().find((tab) => tab.id === id);
  // The folder this panel shows: a screen saved while the page moves to another folder stays here.
  const folder = untrack(() => terminal.scope());
  const storage = platform.storage(workspaceStoreFile(params.dir));
  // Screens handed in together (every terminal's when the app quits) change the folder's terminal
  // list once: each change writes the whole list, every screen in it, anew.
  let screens: TerminalScreen[] = [];
  let request: SaveNowDetail | undefined;
  let keeping: Promise<unknown> | undefined;
  const saveScreen = (saved: TerminalScreen, detail?: SaveNowDetail) => {
    if (!folder.all().some((tab) => tab.id === saved.id)) return;
    screens.push(saved);
    request ??= detail;
    keeping ??= Promise.resolve().then(() => {
      const [kept, asked] = [screens, request];
      screens = [];
      request = undefined;
      keeping = undefined;
      folder.keepScreens(kept);
      // The list, written anew, still has to cross to the shell.
      asked?.stillSaving?.();
      // Written now, not after the store's usual pause: the page may be going away (a reload).
      return storage.flush().catch(() => undefined);
    });
    return keeping;
  };
  const closePanel = () => view().terminal.close();
  // A terminal made a moment ago is active before its tab joins the tab list, which would then pick
  // its first tab by itself: only presses and keys on the strip choose a tab.
  const choice = createStripChoice((id) => terminal.open(id));

  // Opening the panel with no terminal creates one, once per opening: the panel lives as long as
  // the opening.
  let created = false;
  createEffect(() => {
    if (!terminal.ready() || created) return;
    created = true;
    if (untrack(() => terminal.all().length) === 0) void terminal.new();
  });

  createEffect(
    on(
      () => terminal.all().length,
      (count, previous) => {
        if (previous !== undefined && previous > 0 && count === 0) closePanel();
      },
    ),
  );

  createEffect(
    on(
      () => terminal.active(),
      (active) => {
        if (active) setTimeout(() => focusTerminal(active), 0);
      },
    ),
  );

  // Terminals whose program is gone: their screens stay, with a notice and a way to start anew.
  const [ended, setEnded] = createSignal<ReadonlySet<string>>(new Set());
  const markEnded = (id: string, on: boolean) =>
    setEnded((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  let disposed = false;
  onCleanup(() => (disposed = true));

  async function onConnectError(id: string) {
    // A killed engine takes its terminals with it: while nothing listens at a local engine's address
    // the terminal is marked ended at once, not when the next engine answers.
    const answer = await askEngine(() => sdk.client.pty.get({ ptyID: id }), pause, {
      stopWhenRefused: server.isLocal(),
    });
    if (disposed || !tabOf(id)) return;
    if (afterConnectionLoss(answer) === "ended") markEnded(id, true);
    else replace(id);
  }

  async function startAnew(id: string) {
    const replacement = await terminal.clone(id);
    if (!replacement) {
      showToast({
        variant: "error",
        title: language.t("terminal.connectionLost.title"),
        description: language.t("common.engineUnreachable"),
      });
      return;
    }
    markEnded(id, false);
  }

  function replace(id: string) {
    const step = nextFailureStep(id);
    if (!step.replace) {
      showToast({
        variant: "error",
        title: language.t("terminal.connectionLost.title"),
        description: language.t("terminal.connectionLost.description"),
      });
      return;
    }
    void terminal.clone(id).then((replacement) => {
      if (replacement) failures.set(replacement, step.attempt);
    });
  }

  const drag = createTerminalDragHandlers({ setStore: setDragging, terminal });
  const maxHeight = () => Math.round(window.innerHeight * 0.6);
  const [windowHeight, setWindowHeight] = createSignal(window.innerHeight);
  onMount(() => {
    const onResize = () => setWindowHeight(window.innerHeight);
    window.addEventListener("resize", onResize);
    onCleanup(() => window.removeEventListener("resize", onResize));
  });
  const height = () => {
    windowHeight();
    return Math.max(100, Math.min(maxHeight(), layout.terminal.height()));
  };

  return (
    <div
      id="terminal-panel"
      data-component="terminal-panel"
      role="region"
      aria-label={language.t("terminal.title")}
      data-loading={terminal.ready() ? undefined : ""}
      style={{ height: `${height()}px` }}
    >
      <ResizeHandle
        direction="vertical"
        edge="start"
        size={height()}
        min={100}
        max={maxHeight()}
        collapseThreshold={50}
        onResize={layout.terminal.resize}
        onCollapse={closePanel}
      />
      <Show
        when={terminal.ready()}
        fallback={
          <>
            <div data-slot="terminal-header">
              <div data-slot="terminal-chips">
                <For each={SessionHandoff.state.terminals}>
                  {(label) => <span data-slot="terminal-chip">{label}</span>}
                </For>
                <span>
                  {language.t("common.loading")}
                  {language.t("common.loading.ellipsis")}
                </span>
              </div>
            </div>
            <div data-slot="terminal-body">
              <div data-slot="terminal-loading">{language.t("terminal.loading")}</div>
            </div>
          </>
        }
      >
        <DragDropProvider
          onDragStart={drag.handleTerminalDragStart}
          onDragOver={drag.handleTerminalDragOver}
          onDragEnd={drag.handleTerminalDragEnd}
          collisionDetector={closestCenter}
        >
          <DragDropSensors />
          <ConstrainDragYAxis />
          <div data-slot="terminal-header" ref={choice.watch}>
            <Tabs variant="alt" value={terminal.active()} onChange={choice.choose}>
              <Tabs.List>
                <SortableProvider ids={ids()}>
                  <For each={ids()}>
                    {(id) => (
                      <Show when={tabOf(id)}>
                        {(tab) => <SortableTerminalTab terminal={tab()} onClose={closePanel} />}
                      </Show>
                    )}
                  </For>
                </SortableProvider>
              </Tabs.List>
            </Tabs>
            <div data-slot="terminal-add">
              <TooltipKeybind title={language.t("command.terminal.new")} keybind={command.keybind("terminal.new")}>
                <IconButton
                  icon="plus-small"
                  variant="ghost"
                  aria-label={language.t("command.terminal.new")}
                  data-action="terminal-new"
                  onClick={() => void terminal.new()}
                />
              </TooltipKeybind>
            </div>
          </div>
          <DragOverlay>
            <DragLabel id={dragging()} t={language.t} />
          </DragOverlay>
        </DragDropProvider>
        <div data-slot="terminal-body">
          <For each={ids()}>
            {(id) => (
              <div
                id={`terminal-wrapper-${id}`}
                data-slot="terminal-wrapper"
                data-active={terminal.active() === id ? "" : undefined}
                data-ended={ended().has(id) ? "" : undefined}
              >
                <Show when={untrack(() => tabOf(id))}>
                  {(tab) => (
                    <Terminal
                      pty={tab()}
                      ended={ended().has(id)}
                      onConnect={() => failures.delete(id)}
                      onCleanup={saveScreen}
                      onConnectError={() => void onConnectError(id)}
                    />
                  )}
                </Show>
                <Show when={ended().has(id)}>
                  <div data-slot="terminal-ended" role="status">
                    <span data-slot="terminal-ended-text" title={language.t("terminal.ended.description")}>
                      {language.t("terminal.ended.description")}
                    </span>
                    <Button
                      size="small"
                      variant="secondary"
                      data-action="terminal-start-new"
                      onClick={() => void startAnew(id)}
                    >
                      {language.t("terminal.ended.restart")}
                    </Button>
                  </div>
                </Show>
              </div>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
