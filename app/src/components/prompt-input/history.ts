// Sent prompts per mode, newest first, and the rules of browsing them with the arrow keys.
import { createStore } from "solid-js/store";
import { isPromptEqual, type PromptPart } from "../../context/prompt/prompt";
import { usePlatform } from "../../context/platform";
import { Persist, persistedWith, type StorageSource } from "../../utils/persist";
import { promptText } from "./editor-dom";

export const historyLimit = 100;

export type PromptMode = "normal" | "shell";

export const historyKeys: Record<PromptMode, { key: string; legacy: string[] }> = {
  normal: { key: "prompt-history", legacy: ["prompt-history.v1"] },
  shell: { key: "prompt-history-shell", legacy: ["prompt-history-shell.v1"] },
};

export function clonePrompt(parts: readonly PromptPart[]): PromptPart[] {
  return parts.map((part) =>
    part.type === "file" && part.selection ? { ...part, selection: { ...part.selection } } : { ...part },
  );
}

/**
 * The list after a submission: unchanged for a blank prompt or a repeat of the newest entry. Image
 * attachments stay out of the stored history (they can be megabytes each), so a prompt of images
 * alone adds nothing.
 */
export function addHistoryEntry(
  entries: readonly PromptPart[][],
  prompt: readonly PromptPart[],
): PromptPart[][] | undefined {
  const kept = prompt.filter((part) => part.type !== "image");
  if (!promptText(kept).trim()) return undefined;
  if (entries[0] && isPromptEqual(entries[0], kept)) return undefined;
  return [clonePrompt(kept), ...entries].slice(0, historyLimit);
}

export interface CaretState {
  text: string;
  cursor: number;
  browsing: boolean;
}

/** Whether an arrow key moves through the history rather than the caret. */
export function arrowNavigates(direction: "up" | "down", state: CaretState): boolean {
  const emptyish = state.text.trim() === "" || state.text.length <= 1;
  const multiline = state.text.includes("\n");
  const atStart = emptyish ? state.cursor <= 1 : state.cursor === 0;
  const atEnd = emptyish ? state.cursor >= state.text.length - 1 : state.cursor === state.text.length;
  const beginning = direction === "up" ? atStart : atEnd;
  const opposite = direction === "up" ? atEnd : atStart;
  return emptyish || beginning || (!multiline && !state.browsing) || (state.browsing && opposite);
}

export interface BrowseState {
  index: number;
  saved: PromptPart[] | undefined;
}

export interface BrowseStep extends BrowseState {
  show: PromptPart[];
  caret: "start" | "end";
}

/** One step through the list, or nothing when the key has nowhere to go. */
export function browseHistory(
  entries: readonly PromptPart[][],
  state: BrowseState,
  direction: "up" | "down",
  current: readonly PromptPart[],
): BrowseStep | undefined {
  if (direction === "up") {
    if (state.index + 1 >= entries.length) return undefined;
    const saved = state.index === -1 ? clonePrompt(current) : state.saved;
    const index = state.index + 1;
    return { index, saved, show: clonePrompt(entries[index]), caret: "start" };
  }
  if (state.index === -1) return undefined;
  if (state.index > 0) {
    const index = state.index - 1;
    return { index, saved: state.saved, show: clonePrompt(entries[index]), caret: "end" };
  }
  const show = state.saved ?? [{ type: "text" as const, content: "", start: 0, end: 0 }];
  return { index: -1, saved: undefined, show: clonePrompt(show), caret: "end" };
}

/** The two persisted lists, each stored as {entries}. */
export function createPromptHistory(source: StorageSource = usePlatform()) {
  const bind = (mode: PromptMode) => {
    const target = historyKeys[mode];
    const [state, setState, , ready] = persistedWith(
      source,
      Persist.global(target.key, target.legacy),
      createStore<{ entries: PromptPart[][] }>({ entries: [] }),
    );
    return { state, setState, ready };
  };
  const lists = { normal: bind("normal"), shell: bind("shell") };
  return {
    ready: () => lists.normal.ready() && lists.shell.ready(),
    entries: (mode: PromptMode) => lists[mode].state.entries,
    add(mode: PromptMode, prompt: readonly PromptPart[]) {
      const next = addHistoryEntry(lists[mode].state.entries, prompt);
      if (next) lists[mode].setState("entries", next);
    },
  };
}
