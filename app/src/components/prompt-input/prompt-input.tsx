// The prompt box of the session page: one editable element holding text, line breaks and mention pills,
// kept in step with the Prompt context in both directions.
import { useNavigate, useParams } from "@solidjs/router";
import { WorktreeReadiness } from "@velmor/ui/src/helpers";
import { Icon } from "@velmor/ui/src/icon";
import { useFilteredList } from "@velmor/ui/src/list";
import { useDialog } from "@velmor/ui/src/dialog";
import { Tooltip } from "@velmor/ui/src/overlays";
import { showToast } from "@velmor/ui/src/toast";
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import { speechServiceUrl } from "../../utils/online-services";
import { AttachmentStrip, VoiceButton, VoicePanel } from "./attachment-views";
import { createAttachmentHandlers } from "./attachments";
import { createVoiceInput, withTranscript } from "./voice";
import { useCommand } from "../../command/command";
import { useFile } from "../../context/file/file";
import { useGlobalSync } from "../../context/global-sync/global-sync";
import { useLayout } from "../../context/layout/layout";
import { useLocal } from "../../context/local";
import { usePlatform } from "../../context/platform";
import { DEFAULT_PROMPT, isPromptEqual, usePrompt, type PromptPart } from "../../context/prompt/prompt";
import { useSDK } from "../../context/sdk/sdk";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { createFernwickClient } from "../../sdk/client";
import { base64Encode } from "../../sdk/encode";
import { Identifier } from "../../utils/id";
import { BottomBar } from "./bottom-bar";
import { ContextStrip } from "./context-strip";
import {
  createPill,
  createTextFragment,
  getCursorPosition,
  getTextLength,
  isNormalizedEditor,
  parseFromDOM,
  promptText,
  renderEditor,
  setCursorPosition,
  setRangeEdge,
  ZWSP,
} from "./editor-dom";
import { arrowNavigates, browseHistory, createPromptHistory, type BrowseState, type PromptMode } from "./history";
import { atKey, AtPopover, PopoverBox, SlashPopover, SlashRows, type AtItem, type SlashItem } from "./popovers";
import { atQuery, firstSlashWord, insertCommand, slashQuery, unusedMentionOffer, type MentionOffer } from "./queries";
import { createSubmitter, type SubmitClient } from "./submit";
import { DialogCreateSkill } from "../../skills/dialog-create-skill";
import "./prompt-input.css";

export interface PromptInputProps {
  /** Receives the editable element. */
  ref?: (element: HTMLDivElement) => void;
  class?: string;
  /** "main", or the folder in which a new session is created. */
  newSessionWorktree?: string;
  /** Called once a submission is under way (the page follows the bottom again). */
  onSubmit?: () => void;
}

type PopoverKind = "at" | "slash" | "skills";

const exampleCount = 25;
const exampleInterval = 6_500;
const scrollMargin = 12;

export function PromptInput(props: PromptInputProps) {
  const prompt = usePrompt();
  const sync = useSync();
  const sdk = useSDK();
  const local = useLocal();
  const file = useFile();
  const layout = useLayout();
  const command = useCommand();
  const language = useLanguage();
  const platform = usePlatform();
  const globalSync = useGlobalSync();
  const params = useParams<{ dir: string; id?: string }>();
  const navigate = useNavigate();
  const history = createPromptHistory();
  const tabs = layout.tabs(() => (params.id ? `${params.dir}/${params.id}` : params.dir));
  const dialog = useDialog();
  const [dragging, setDragging] = createSignal(false);

  let editor!: HTMLDivElement;
  let scroller!: HTMLDivElement;
  let skillsSearch: HTMLInputElement | undefined;
  const [popover, setPopover] = createSignal<PopoverKind | undefined>();
  const [filter, setFilter] = createSignal("");
  const [mode, setMode] = createSignal<PromptMode>("normal");
  const [creating, setCreating] = createSignal(false);
  const [aborting, setAborting] = createSignal(false);
  const [example, setExample] = createSignal(Math.floor(Math.random() * exampleCount));
  let browse: BrowseState = { index: -1, saved: undefined };
  let applyingHistory = false;
  // Set between an edit of the user's and the model update it causes, so that update does not redraw.
  let fromInput = false;
  let composing = false;

  const sessionID = () => params.id;
  const status = () => (params.id ? sync.data.session_status[params.id] : undefined);
  const working = () => (status()?.type ?? "idle") !== "idle";
  const closePopover = () => setPopover(undefined);
  // The "@" put after a chosen mention opens the list for the next one. When the list closes without
  // it being used, it is taken out again, so a lone "@" never reaches the model.
  let offeredAt: MentionOffer | undefined;
  const endBrowsing = () => (browse = { index: -1, saved: undefined });

  // ---- caret and scrolling

  function queueScroll() {
    requestAnimationFrame(() => {
      const selection = window.getSelection();
      if (!selection || selection.rangeCount === 0 || !editor.contains(selection.anchorNode)) return;
      const range = selection.getRangeAt(0);
      const rect = typeof range.getBoundingClientRect === "function" ? range.getBoundingClientRect() : undefined;
      if (!rect || (rect.top === 0 && rect.bottom === 0)) return;
      const box = scroller.getBoundingClientRect();
      if (rect.top - box.top < scrollMargin)
        scroller.scrollTop = Math.max(0, scroller.scrollTop - (scrollMargin - (rect.top - box.top)));
      else if (box.bottom - rect.bottom < scrollMargin) scroller.scrollTop += scrollMargin - (box.bottom - rect.bottom);
    });
  }

  function placeCaret(position: number) {
    editor.focus();
    setCursorPosition(editor, position);
    queueScroll();
  }

  // The next frame can come late (a busy page, a window not being painted); by then the user may have
  // moved the focus to something else, which keeps it.
  function placeCaretSoon(position: number) {
    const focused = document.activeElement;
    requestAnimationFrame(() => {
      const now = document.activeElement;
      if (now && now !== focused && now !== editor && now !== document.body) return;
      placeCaret(position);
    });
  }

  // ---- DOM to model

  function handleInput() {
    if (composing) return;
    const parsed = parseFromDOM(editor);
    const images = prompt.current().filter((part) => part.type === "image");
    const cursor = getCursorPosition(editor);
    const text = promptText(parsed).replaceAll(ZWSP, "");
    const hasPill = parsed.some((part) => part.type === "file" || part.type === "agent");

    if (!text.trim() && !hasPill && images.length === 0) {
      closePopover();
      if (!applyingHistory) endBrowsing();
      if (prompt.dirty()) {
        fromInput = true;
        prompt.set(DEFAULT_PROMPT, 0);
      }
      queueScroll();
      return;
    }

    if (mode() === "shell") closePopover();
    else {
      const before = text.slice(0, cursor);
      const at = atQuery(before);
      const slash = at === undefined ? slashQuery(before) : undefined;
      if (at !== undefined) openPopover("at", at);
      else if (slash !== undefined) openPopover("slash", slash);
      else closePopover();
    }
    if (!applyingHistory) endBrowsing();
    fromInput = true;
    prompt.set([...parsed, ...images], cursor);
    queueScroll();
  }

  function openPopover(kind: PopoverKind, text: string) {
    setFilter(text);
    setPopover(kind);
  }

  // ---- model to DOM

  function redraw(parts: readonly PromptPart[]) {
    const selection = window.getSelection();
    // Only while the editor has the focus: the page's selection can stay in the editor after the focus
    // has gone to a button or popover, and putting the caret back there would pull the focus with it.
    const inside =
      document.activeElement === editor &&
      !!selection &&
      selection.rangeCount > 0 &&
      editor.contains(selection.anchorNode);
    const cursor = inside ? getCursorPosition(editor) : undefined;
    renderEditor(editor, parts);
    if (cursor !== undefined) setCursorPosition(editor, cursor);
  }

  createEffect(
    on(
      () => prompt.current(),
      (parts) => {
        // An input method owns the DOM while it composes; the parse at its end brings the model back in step.
        if (composing) return;
        const shown = parts.filter((part) => part.type !== "image");
        const wanted = shown.length ? shown : DEFAULT_PROMPT;
        if (fromInput) {
          fromInput = false;
          if (isNormalizedEditor(editor)) return;
        } else if (isNormalizedEditor(editor) && isPromptEqual(parseFromDOM(editor), wanted)) return;
        redraw(wanted);
      },
    ),
  );

  // ---- inserting

  // Focusing a content-editable element can move WebKit's caret to its start, so the caret is put
  // back: where it was inside the editor, else where the last edit left it (an "@" query), else the end.
  function focusKeepingCaret() {
    const selection = window.getSelection();
    const inside = !!selection && selection.rangeCount > 0 && editor.contains(selection.anchorNode);
    const position = inside ? getCursorPosition(editor) : Math.min(prompt.cursor() ?? Infinity, getTextLength(editor));
    if (document.activeElement !== editor) editor.focus();
    if (!inside || getCursorPosition(editor) !== position) setCursorPosition(editor, position);
  }

  function addPart(part: PromptPart) {
    offeredAt = undefined;
    focusKeepingCaret();
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);

    if (part.type === "file" || part.type === "agent") {
      const cursor = getCursorPosition(editor);
      const query = atQuery(promptText(parseFromDOM(editor)).slice(0, cursor));
      if (query !== undefined) {
        setRangeEdge(editor, range, "start", cursor - query.length - 1);
        setRangeEdge(editor, range, "end", cursor);
      }
      range.deleteContents();
      const pill = createPill(part);
      const space = document.createTextNode(" ");
      range.insertNode(space);
      range.insertNode(pill);
      range.setStartAfter(space);
    } else if (part.type === "text") {
      range.deleteContents();
      const fragment = createTextFragment(part.content);
      const last = fragment.lastChild;
      range.insertNode(fragment);
      if (last?.nodeType === Node.TEXT_NODE && last.textContent === ZWSP) range.setStart(last, 0);
      else if (last?.nodeType === Node.TEXT_NODE) range.setStart(last, (last.textContent ?? "").length);
      else if (last) range.setStartAfter(last);
    } else return;
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
    handleInput();
    closePopover();
  }

  // ---- the "@" popover

  const recentPaths = createMemo(() => {
    const active = tabs.active();
    const paths = [active, ...tabs.all()]
      .map((tab) => (tab ? file.pathFromTab(tab) : undefined))
      .filter((path): path is string => !!path);
    return [...new Set(paths)];
  });

  // One object per key while the list is open, so a refetch keeps the rows (and their DOM) in place.
  const atCache = new Map<string, AtItem>();
  const intern = (item: AtItem) => {
    const known = atCache.get(atKey(item));
    if (
      known &&
      known.display === item.display &&
      (known.type !== "file" || item.type !== "file" || known.recent === item.recent)
    )
      return known;
    atCache.set(atKey(item), item);
    return item;
  };
  createEffect(on(popover, (kind) => kind !== "at" && atCache.clear(), { defer: true }));

  async function atItems(text: string): Promise<AtItem[]> {
    const agents: AtItem[] = ((sync.data.agent ?? []) as Array<{ name: string; hidden?: boolean; mode?: string }>)
      .filter((agent) => !agent.hidden && agent.mode !== "primary")
      .map((agent) => ({ type: "agent", name: agent.name, display: agent.name }));
    const recent = recentPaths();
    const recentItems: AtItem[] = recent.map((path) => ({ type: "file", path, display: path, recent: true }));
    const found = await searchMentions(text);
    const files: AtItem[] = found
      .filter((path) => !recent.includes(path))
      .map((path) => ({ type: "file", path, display: path }));
    return [...agents, ...recentItems, ...files].map(intern);
  }

  // The server's file search with folders, limit 50. Its answers are plain paths, so "#" and "?" in
  // a name are kept (the File context's search reads them as a URL's fragment and query).
  async function searchMentions(text: string): Promise<string[]> {
    const result = await sdk.client.find.files({ query: text, dirs: "true", limit: 50 }).catch(() => undefined);
    const root = sdk.directory.replace(/\/+$/, "");
    return (result?.data ?? []).map((path) => {
      const relative = path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
      return relative.replace(/^\.\//, "");
    });
  }

  const groupOrder = ["agent", "recent", "file"];
  const atGroup = (item: AtItem) => (item.type === "agent" ? "agent" : item.recent ? "recent" : "file");
  const atList = useFilteredList<AtItem>({
    items: atItems,
    key: atKey,
    filterKeys: ["display"],
    groupBy: atGroup,
    sortGroupsBy: (a, b) => groupOrder.indexOf(a.category) - groupOrder.indexOf(b.category),
    // A choice made by Enter may land once the search finishes; by then the popover may be closed.
    onSelect: (item) => item && popover() === "at" && handleAtSelect(item),
  });

  function handleAtSelect(item: AtItem) {
    const part: PromptPart =
      item.type === "file"
        ? { type: "file", path: item.path, content: `@${item.path}`, start: 0, end: 0 }
        : { type: "agent", name: item.name, content: `@${item.name}`, start: 0, end: 0 };
    addPart(part);
    requestAnimationFrame(() => {
      focusKeepingCaret();
      const selection = window.getSelection();
      if (!selection || selection.rangeCount === 0 || !editor.contains(selection.anchorNode)) return;
      const range = selection.getRangeAt(0);
      const at = document.createTextNode("@");
      range.insertNode(at);
      range.setStartAfter(at);
      range.collapse(true);
      selection.removeAllRanges();
      selection.addRange(range);
      const offset = getCursorPosition(editor) - 1;
      offeredAt = { offset, before: promptText(parseFromDOM(editor)).slice(0, offset) };
      handleInput();
    });
  }

  function withdrawOfferedAt() {
    const offer = offeredAt;
    offeredAt = undefined;
    if (!offer || composing) return;
    const unused = unusedMentionOffer(promptText(parseFromDOM(editor)), offer);
    if (!unused) return;
    const selection = window.getSelection();
    const inside = !!selection && selection.rangeCount > 0 && editor.contains(selection.anchorNode);
    const caret = inside ? getCursorPosition(editor) : (prompt.cursor() ?? unused.end);
    const range = document.createRange();
    setRangeEdge(editor, range, "start", unused.start);
    setRangeEdge(editor, range, "end", unused.end);
    range.deleteContents();
    const removed = unused.end - unused.start;
    const next = caret >= unused.end ? caret - removed : Math.min(caret, unused.start);
    if (inside) setCursorPosition(editor, next);
    const images = prompt.current().filter((part) => part.type === "image");
    fromInput = true;
    prompt.set([...parseFromDOM(editor), ...images], next);
  }
  // Run after the edit that closed the list has reached the model.
  createEffect(
    on(popover, (kind, previous) => previous === "at" && kind !== "at" && queueMicrotask(withdrawOfferedAt), {
      defer: true,
    }),
  );

  // ---- the "/" and skills popovers

  const serverCommands = () =>
    (sync.data.command ?? []) as Array<{ name: string; description?: string; source?: string }>;
  const customItems = (): SlashItem[] =>
    serverCommands().map((entry) => ({
      id: `custom.${entry.name}`,
      trigger: entry.name,
      title: entry.name,
      description: entry.description,
      type: "custom",
      source: entry.source,
    }));
  const slashItems = (): SlashItem[] => [
    ...customItems(),
    ...command
      .options()
      .filter((option) => !option.disabled && !option.id.startsWith("suggested.") && option.slash)
      .map((option) => ({
        id: option.id,
        trigger: option.slash!,
        title: option.title,
        description: option.description,
        keybind: option.keybind,
        type: "builtin" as const,
      })),
  ];
  const skillItems = () => customItems().filter((item) => item.source === "skill");

  const slashList = useFilteredList<SlashItem>({
    items: () => slashItems(),
    key: (item) => item.id,
    filterKeys: ["trigger", "title", "description"],
    onSelect: (item) => item && popover() === "slash" && handleSlashSelect(item),
  });
  const skillsList = useFilteredList<SlashItem>({
    items: () => skillItems(),
    key: (item) => item.id,
    filterKeys: ["trigger", "title", "description"],
    onSelect: (item) => item && popover() === "skills" && handleSlashSelect(item),
  });
  // The store's list is reconciled in place, so the lists follow its entries, not its identity.
  createEffect(on(customItems, () => void (slashList.refetch(), skillsList.refetch()), { defer: true }));
  createEffect(
    on(
      () => command.options(),
      () => void slashList.refetch(),
      { defer: true },
    ),
  );
  createEffect(() => {
    const kind = popover();
    if (kind === "at") atList.onInput(filter());
    else if (kind === "slash") slashList.onInput(filter());
  });

  function handleSlashSelect(item: SlashItem) {
    closePopover();
    if (item.type === "builtin") {
      editor.replaceChildren();
      prompt.set(DEFAULT_PROMPT, 0);
      command.trigger(item.id, "slash");
      return;
    }
    const text = promptText(prompt.current());
    const cursor = document.activeElement === editor ? getCursorPosition(editor) : (prompt.cursor() ?? text.length);
    const next = insertCommand(text, Math.min(cursor, text.length), item.trigger);
    prompt.set([{ type: "text", content: next.text, start: 0, end: next.text.length }], next.cursor);
    placeCaret(next.cursor);
  }

  function selectPopoverActive() {
    const list =
      popover() === "at" ? atList : popover() === "slash" ? slashList : popover() === "skills" ? skillsList : undefined;
    if (!list) return;
    const items = list.flat() as Array<AtItem & SlashItem>;
    const key = popover() === "at" ? atKey : (item: SlashItem) => item.id;
    const chosen = items.find((item) => key(item) === list.active()) ?? items[0];
    if (!chosen) return;
    if (popover() === "at") handleAtSelect(chosen);
    else handleSlashSelect(chosen);
  }

  const activeCommand = createMemo(() => {
    const word = firstSlashWord(promptText(prompt.current()));
    if (!word) return undefined;
    return slashItems().find((item) => item.trigger === word.name);
  });

  function removeActiveCommand(item: SlashItem) {
    const text = promptText(prompt.current());
    const head = `/${item.trigger} `;
    if (!text.startsWith(head)) return;
    const rest = text.slice(head.length);
    if (!rest.trim()) prompt.reset();
    else prompt.set([{ type: "text", content: rest, start: 0, end: rest.length }], rest.length);
  }

  function toggleSkills() {
    if (popover() === "skills") return closePopover();
    skillsList.onInput("");
    if (skillsSearch) skillsSearch.value = "";
    setPopover("skills");
    requestAnimationFrame(() => skillsSearch?.focus());
  }

  // ---- history

  function showHistory(direction: "up" | "down"): boolean {
    const entries = history.entries(mode());
    const step = browseHistory(entries, browse, direction, prompt.current());
    if (!step) return false;
    browse = { index: step.index, saved: step.saved };
    applyingHistory = true;
    const position = step.caret === "start" ? 0 : promptText(step.show).length;
    prompt.set(step.show, position);
    requestAnimationFrame(() => {
      editor.focus();
      setCursorPosition(editor, position);
      applyingHistory = false;
      queueScroll();
    });
    return true;
  }

  // ---- submission

  const submitter = createSubmitter({
    prompt,
    local: {
      agent: () => local.agent.current()?.name,
      model: () => {
        const entry = local.model.current();
        return entry ? { providerID: entry.provider.id, modelID: entry.id } : undefined;
      },
      variant: () => local.model.variant.current(),
    },
    sdk: {
      get directory() {
        return sdk.directory;
      },
      get client() {
        const client: SubmitClient = sdk.client;
        return client;
      },
    },
    sessionID,
    working: (id) => (sync.data.session_status[id]?.type ?? "idle") !== "idle",
    hasCommand: (name) => serverCommands().some((entry) => entry.name === name),
    storeOf: (directory) => (directory === sdk.directory ? sync.set : globalSync.child(directory)[1]),
    clientFor: (directory) =>
      createFernwickClient({
        baseUrl: sdk.url,
        fetch: platform.fetch,
        directory,
        throwOnError: true,
      }) satisfies SubmitClient,
    newSessionWorktree: () => props.newSessionWorktree,
    navigateToSession: (directory, id) => navigate(`/${base64Encode(directory)}/session/${id}`),
    history: {
      add: (submittedMode, parts) => {
        history.add(submittedMode, parts);
        endBrowsing();
      },
    },
    editor: {
      mode,
      cleared: () => {
        setMode("normal");
        closePopover();
      },
      restore: (parts, submittedMode) => {
        const length = promptText(parts).length;
        prompt.set(parts, length);
        setMode(submittedMode);
        closePopover();
        placeCaretSoon(length);
      },
    },
    onSubmit: () => props.onSubmit?.(),
    toast: (input) => showToast({ variant: "error", ...input }),
    t: (key) => language.t(key as never),
    makeId: (kind) => Identifier.ascending(kind),
    worktree: WorktreeReadiness,
    setCreating,
  });

  async function stop() {
    if (aborting()) return;
    setAborting(true);
    try {
      await submitter.abort();
    } finally {
      setAborting(false);
    }
  }

  const submit = (event?: Event) => {
    event?.preventDefault();
    if (creating()) return;
    const text = promptText(prompt.current());
    const empty = !text.trim() && !prompt.current().some((part) => part.type === "image");
    if (empty) {
      if (working()) void stop();
      return;
    }
    void submitter.handleSubmit(event);
  };

  // ---- keys

  function handleKeyDown(event: KeyboardEvent) {
    // Keys belong to the input method while it composes (WebKit also reports its keys as 229).
    if (event.isComposing || composing || event.keyCode === 229) return;
    const selection = window.getSelection();
    const collapsed = !selection || selection.rangeCount === 0 || selection.isCollapsed;
    const ctrlOnly = event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;

    if (event.key === "Backspace" && collapsed && selection && selection.rangeCount > 0) {
      const node = selection.anchorNode;
      if (node?.nodeType === Node.TEXT_NODE && /^\u200B+$/.test(node.textContent ?? "") && selection.anchorOffset > 0) {
        const range = document.createRange();
        range.setStart(node, 0);
        range.collapse(true);
        selection.removeAllRanges();
        selection.addRange(range);
      }
    }

    if (
      event.key === "!" &&
      mode() === "normal" &&
      !event.ctrlKey &&
      !event.metaKey &&
      !event.altKey &&
      getCursorPosition(editor) === 0
    ) {
      event.preventDefault();
      setMode("shell");
      closePopover();
      return;
    }

    if (mode() === "shell") {
      const empty = !promptText(prompt.current()) && !prompt.current().some((part) => part.type === "image");
      if (
        event.key === "Escape" ||
        (event.key === "Backspace" && collapsed && empty && getCursorPosition(editor) === 0)
      ) {
        event.preventDefault();
        setMode("normal");
        return;
      }
    }

    if (event.key === "Enter" && event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      addPart({ type: "text", content: "\n", start: 0, end: 0 });
      return;
    }

    const open = popover();
    if (open === "at" || open === "slash") {
      if (event.key === "Tab") {
        event.preventDefault();
        selectPopoverActive();
        return;
      }
      const list = open === "at" ? atList : slashList;
      // A path ("see /etc/hosts") or an address ("ann@example.com") opens a list with nothing in it;
      // Enter then sends the prompt rather than choosing from an empty list.
      const choosable = list.grouped.loading || list.flat().length > 0;
      const listKey =
        event.key === "ArrowUp" ||
        event.key === "ArrowDown" ||
        (event.key === "Enter" && choosable) ||
        (ctrlOnly && (event.key.toLowerCase() === "n" || event.key.toLowerCase() === "p"));
      if (listKey) {
        list.onKeyDown(event);
        return;
      }
    }

    if (ctrlOnly && event.key.toLowerCase() === "g") {
      event.preventDefault();
      if (popover()) closePopover();
      else if (working()) void stop();
      return;
    }

    if (
      (event.key === "ArrowUp" || event.key === "ArrowDown") &&
      !event.altKey &&
      !event.ctrlKey &&
      !event.metaKey &&
      collapsed
    ) {
      const direction = event.key === "ArrowUp" ? "up" : "down";
      const state = {
        text: promptText(prompt.current()),
        cursor: getCursorPosition(editor),
        browsing: browse.index !== -1,
      };
      if (arrowNavigates(direction, state) && showHistory(direction)) event.preventDefault();
      return;
    }

    if (event.key === "Enter" && !event.shiftKey) {
      submit(event);
      return;
    }

    if (event.key === "Escape") {
      // While recording, Escape ends the recording only (its own handler); the turn goes on.
      if (voice.recording()) return;
      if (popover()) {
        event.preventDefault();
        closePopover();
      } else if (working()) {
        event.preventDefault();
        void stop();
      }
    }
  }

  // ---- attachments and voice

  const attachments = createAttachmentHandlers({
    current: () => prompt.current(),
    cursor: () => prompt.cursor(),
    caret: () => getCursorPosition(editor),
    set: (parts, cursor) => prompt.set(parts, cursor),
    focused: () => document.activeElement === editor,
    addPart,
    dialogOpen: () => !!dialog.active(),
    setDragging,
    toast: (input) => showToast({ variant: "error", ...input }),
    t: (key, values) => language.t(key as never, values as never),
  });
  const handlePaste = (event: ClipboardEvent) => void attachments.handlePaste(event);

  function insertTranscribedText(transcript: string) {
    const next = withTranscript(prompt.current(), transcript);
    prompt.set(next.parts, next.cursor);
    placeCaretSoon(next.cursor);
  }

  const voice = createVoiceInput({
    key: async () => (platform.getSpeechServiceKey ? platform.getSpeechServiceKey() : null),
    base: speechServiceUrl,
    fetch: platform.fetch,
    insert: insertTranscribedText,
    toastError: (title) => showToast({ variant: "error", title }),
  });

  function handleVoiceKeyDown(event: KeyboardEvent) {
    if (event.code === "AltRight" && !event.repeat) {
      event.preventDefault();
      if (!voice.recording()) void voice.start();
    } else if (event.key === "Escape" && voice.recording()) {
      event.preventDefault();
      voice.cancel();
    }
  }
  function handleVoiceKeyUp(event: KeyboardEvent) {
    if (event.code === "AltRight" && voice.recording()) voice.stop();
  }

  onMount(() => {
    const over = (event: DragEvent) => attachments.handleGlobalDragOver(event);
    const leave = (event: DragEvent) => attachments.handleGlobalDragLeave(event);
    const drop = (event: DragEvent) => void attachments.handleGlobalDrop(event);
    document.addEventListener("dragover", over);
    document.addEventListener("dragleave", leave);
    document.addEventListener("drop", drop);
    document.addEventListener("keydown", handleVoiceKeyDown);
    document.addEventListener("keyup", handleVoiceKeyUp);
    onCleanup(() => {
      document.removeEventListener("dragover", over);
      document.removeEventListener("dragleave", leave);
      document.removeEventListener("drop", drop);
      document.removeEventListener("keydown", handleVoiceKeyDown);
      document.removeEventListener("keyup", handleVoiceKeyUp);
      voice.stopWaveformAnimation();
    });
  });

  // ---- placeholder

  const commentCount = () => prompt.context.items().filter((item) => item.comment?.trim()).length;
  const placeholder = () => {
    if (mode() === "shell") return language.t("prompt.placeholder.shell");
    if (commentCount() > 1) return language.t("prompt.placeholder.summarizeComments");
    if (commentCount() === 1) return language.t("prompt.placeholder.summarizeComment");
    return language.t("prompt.placeholder.normal", { example: language.t(`prompt.example.${example() + 1}` as never) });
  };
  const showHistoryHint = () => mode() === "normal" && commentCount() === 0 && history.entries("normal").length > 0;

  createEffect(() => {
    if (params.id) return;
    const timer = setInterval(() => setExample((value) => (value + 1) % exampleCount), exampleInterval);
    onCleanup(() => clearInterval(timer));
  });

  onMount(() => {
    props.ref?.(editor);
    const parts = prompt.current().filter((part) => part.type !== "image");
    renderEditor(editor, parts.length ? parts : DEFAULT_PROMPT);
  });

  const sendLabel = () => language.t(working() ? "prompt.action.stop" : "prompt.action.send");

  return (
    <form
      data-component="prompt-form"
      data-mode={mode()}
      data-dragging={dragging() ? "" : undefined}
      class={props.class}
      onSubmit={(event) => submit(event)}
    >
      <Show when={popover() === "at"}>
        <AtPopover
          items={atList.flat()}
          busy={atList.grouped.loading}
          active={atList.active()}
          setActive={atList.setActive}
          onSelect={handleAtSelect}
          emptyText={language.t("prompt.popover.emptyResults")}
        />
      </Show>
      <Show when={popover() === "slash"}>
        <SlashPopover
          items={slashList.flat()}
          active={slashList.active()}
          setActive={slashList.setActive}
          onSelect={handleSlashSelect}
          keybind={(id) => command.keybind(id)}
          badge={badge}
          emptyText={language.t("prompt.popover.emptyCommands")}
        />
      </Show>
      <Show when={popover() === "skills"}>
        <PopoverBox kind="skills">
          <input
            ref={skillsSearch}
            data-slot="skills-search"
            placeholder={language.t("prompt.skills.search.placeholder")}
            onInput={(event) => skillsList.onInput(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.isComposing || event.keyCode === 229) return;
              if (event.key === "Escape") {
                event.preventDefault();
                closePopover();
                editor.focus();
              } else if (event.key === "ArrowUp" || event.key === "ArrowDown" || event.key === "Enter")
                skillsList.onKeyDown(event);
            }}
            onBlur={(event) => {
              const next = event.relatedTarget as Node | null;
              if (
                !next ||
                !(event.currentTarget.closest('[data-component="prompt-popover"]')?.contains(next) ?? false)
              ) {
                if (!(next instanceof HTMLElement && next.dataset.action === "skills")) closePopover();
              }
            }}
          />
          <SlashRows
            items={skillsList.flat()}
            active={skillsList.active()}
            setActive={skillsList.setActive}
            onSelect={handleSlashSelect}
            keybind={() => ""}
            badge={badge}
            emptyText={language.t("prompt.popover.emptyCommands")}
          />
          <button
            type="button"
            data-action="skill-create"
            class="flex w-full items-center gap-2 border-t border-border-weak-base px-3 py-2 text-13-regular text-text-weak hover:bg-surface-raised-base-hover"
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              closePopover();
              dialog.show(() => <DialogCreateSkill />);
            }}
          >
            <Icon name="plus-small" size="small" />
            {language.t("prompt.action.createSkill")}
          </button>
        </PopoverBox>
      </Show>
      <ContextStrip />
      <AttachmentStrip onRemove={attachments.removeImageAttachment} />
      <Show when={activeCommand()}>
        {(item) => (
          <div data-component="prompt-command-chip">
            <Icon name="console" size="small" />
            <span data-slot="chip-trigger">/{item().trigger}</span>
            <Show when={item().title !== item().trigger}>
              <span data-slot="chip-title">{item().title}</span>
            </Show>
            <button
              type="button"
              data-slot="chip-remove"
              aria-label={language.t("prompt.command.active.remove")}
              onClick={() => removeActiveCommand(item())}
            >
              <Icon name="close-small" size="small" />
            </button>
          </div>
        )}
      </Show>
      <Show when={voice.recording() || voice.transcribing()}>
        <VoicePanel voice={voice} />
      </Show>
      <div data-slot="editor-box" ref={scroller}>
        <Show when={dragging()}>
          <div data-slot="dropzone" aria-hidden="true">
            <Icon name="folder" />
            <span>{language.t("prompt.dropzone.label")}</span>
          </div>
        </Show>
        <div
          ref={editor}
          data-component="prompt-input"
          data-mode={mode()}
          role="textbox"
          aria-multiline="true"
          aria-label={placeholder()}
          dir="auto"
          contentEditable={true}
          spellcheck={false}
          onInput={(event) => {
            if (composing || (event as InputEvent).isComposing) return;
            handleInput();
          }}
          onKeyDown={handleKeyDown}
          onPaste={handlePaste}
          onCompositionStart={() => (composing = true)}
          onCompositionEnd={() => {
            composing = false;
            handleInput();
          }}
          onBlur={() => {
            composing = false;
            if (popover() === "at" || popover() === "slash") closePopover();
          }}
        />
        <Show when={!prompt.dirty()}>
          <div data-slot="placeholder" aria-hidden="true">
            <span>{placeholder()}</span>
            <Show when={showHistoryHint()}>
              <span data-slot="history-hint">
                <kbd>↑</kbd>
                <kbd>↓</kbd>
                历史记录
              </span>
            </Show>
          </div>
        </Show>
      </div>
      <BottomBar
        mode={mode()}
        sessionID={params.id}
        skillsOpen={popover() === "skills"}
        voice={<VoiceButton voice={voice} windows={platform.os === "windows"} />}
        onSkillsToggle={toggleSkills}
        send={
          <Tooltip
            placement="top"
            value={
              <span data-slot="tooltip-keybind">
                {sendLabel()}
                <span data-slot="tooltip-keybind-key">
                  <Show when={working()} fallback={<Icon name="enter" size="small" />}>
                    {language.t("common.key.esc")}
                  </Show>
                </span>
              </span>
            }
          >
            <button
              type="submit"
              data-action="prompt-submit"
              data-working={working() ? "" : undefined}
              aria-label={sendLabel()}
              disabled={(!prompt.dirty() && !working()) || creating() || aborting()}
            >
              <Icon name={working() ? "stop" : "arrow-up"} size="small" />
            </button>
          </Tooltip>
        }
      />
    </form>
  );

  function badge(source: string | undefined): string | undefined {
    if (source === "skill") return language.t("prompt.slash.badge.skill");
    if (source === "mcp") return language.t("prompt.slash.badge.mcp");
    return language.t("prompt.slash.badge.custom");
  }
}
