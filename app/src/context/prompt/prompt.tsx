import { useParams } from "@solidjs/router";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, createMemo, onCleanup } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { checksum } from "@velmor/ui/src/helpers/checksum";
import { Persist, persistedWith } from "../../utils/persist";
import { usePlatform } from "../platform";
import { createScopedCache } from "../scoped-cache";

export interface FileSelection {
  startLine: number;
  startChar: number;
  endLine: number;
  endChar: number;
}

export type PromptPart =
  | { type: "text"; content: string; start: number; end: number }
  | { type: "file"; path: string; content: string; start: number; end: number; selection?: FileSelection }
  | { type: "agent"; name: string; content: string; start: number; end: number }
  | { type: "image"; id: string; filename: string; mime: string; dataUrl: string };

export interface ContextItem {
  type: "file";
  path: string;
  selection?: FileSelection;
  comment?: string;
  commentID?: string;
  commentOrigin?: string;
  preview?: string;
}

export type StoredContextItem = ContextItem & { key: string };

export const DEFAULT_PROMPT: PromptPart[] = [{ type: "text", content: "", start: 0, end: 0 }];

export function isSelectionEqual(a?: FileSelection, b?: FileSelection): boolean {
  if (!a || !b) return !a && !b;
  return (
    a.startLine === b.startLine && a.startChar === b.startChar && a.endLine === b.endLine && a.endChar === b.endChar
  );
}

export function isPromptEqual(a: readonly PromptPart[], b: readonly PromptPart[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((part, index) => {
    const other = b[index];
    if (part.type !== other.type) return false;
    switch (part.type) {
      case "text":
        return part.content === (other as typeof part).content;
      case "file":
        return (
          part.path === (other as typeof part).path &&
          isSelectionEqual(part.selection, (other as typeof part).selection)
        );
      case "agent":
        return part.name === (other as typeof part).name;
      case "image":
        return part.id === (other as typeof part).id;
    }
  });
}

export function keyForItem(item: ContextItem): string {
  if (item.type !== "file") return item.type;
  const base = `file:${item.path}:${item.selection?.startLine}:${item.selection?.endLine}`;
  if (item.commentID) return `${base}:c=${item.commentID}`;
  const comment = item.comment?.trim();
  if (comment) return `${base}:c=${(checksum(comment) ?? "").slice(0, 8)}`;
  return base;
}

const copyParts = (parts: readonly PromptPart[]): PromptPart[] =>
  parts.map((part) =>
    part.type === "file" && part.selection ? { ...part, selection: { ...part.selection } } : { ...part },
  );

interface PromptState {
  prompt: PromptPart[];
  cursor?: number;
  context: { items: StoredContextItem[] };
}

function createPromptSession(storage: ReturnType<typeof usePlatform>, dir: string, id: string | undefined) {
  const legacy = [`${dir}/prompt${id ? `/${id}` : ""}.v2`];
  const [state, setState, , ready] = persistedWith(
    storage,
    Persist.scoped(dir, id, "prompt", legacy),
    createStore<PromptState>({ prompt: copyParts(DEFAULT_PROMPT), cursor: undefined, context: { items: [] } }),
  );
  return {
    ready,
    current: () => state.prompt,
    cursor: () => state.cursor,
    dirty: () => !isPromptEqual(state.prompt, DEFAULT_PROMPT),
    set(parts: readonly PromptPart[], cursor?: number) {
      batch(() => {
        setState("prompt", copyParts(parts));
        if (cursor !== undefined) setState("cursor", cursor);
      });
    },
    reset() {
      batch(() => {
        setState("prompt", copyParts(DEFAULT_PROMPT));
        setState("cursor", 0);
      });
    },
    context: {
      items: () => state.context.items,
      add(item: ContextItem) {
        const key = keyForItem(item);
        if (state.context.items.some((existing) => existing.key === key)) return;
        setState("context", "items", (items) => [...items, { key, ...item }]);
      },
      remove(key: string) {
        setState(
          "context",
          "items",
          produce((items) => {
            const index = items.findIndex((item) => item.key === key);
            if (index >= 0) items.splice(index, 1);
          }),
        );
      },
    },
  };
}

export const { provider: PromptProvider, use: usePrompt } = createSimpleContext({
  name: "Prompt",
  gate: false,
  init: () => {
    const platform = usePlatform();
    const params = useParams<{ dir: string; id?: string }>();
    const cache = createScopedCache((dir, id) => createPromptSession(platform, dir, id));
    const current = createMemo(() => cache.load(params.dir, params.id));
    onCleanup(() => cache.disposeAll());
    return {
      ready: () => current().ready(),
      current: () => current().current(),
      cursor: () => current().cursor(),
      dirty: () => current().dirty(),
      set: (parts: readonly PromptPart[], cursor?: number) => current().set(parts, cursor),
      reset: () => current().reset(),
      context: {
        items: () => current().context.items(),
        add: (item: ContextItem) => current().context.add(item),
        remove: (key: string) => current().context.remove(key),
      },
    };
  },
});
