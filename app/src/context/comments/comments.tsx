import { useParams } from "@solidjs/router";
import type { SelectedLineRange } from "@velmor/ui/src/code";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, createMemo, createSignal, onCleanup } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { Persist, persistedWith } from "../../utils/persist";
import { usePlatform } from "../platform";
import type { FileSelection } from "../prompt/prompt";
import { createScopedCache } from "../scoped-cache";

export interface LineComment {
  id: string;
  time: number;
  file: string;
  /** The commented line range with its sides; comments stored before sides existed hold a file selection. */
  selection?: SelectedLineRange | FileSelection;
  comment: string;
}

/** The line range of a stored comment, whichever form it was stored in. */
export function commentRange(selection: LineComment["selection"]): SelectedLineRange | undefined {
  if (!selection) return undefined;
  if ("start" in selection && typeof selection.start === "number") return selection;
  if ("startLine" in selection && typeof selection.startLine === "number")
    return { start: selection.startLine, end: selection.endLine };
  return undefined;
}

export interface CommentRef {
  file: string;
  id: string;
}

function createCommentSession(storage: ReturnType<typeof usePlatform>, dir: string, id: string | undefined) {
  const legacy = [`${dir}/comments${id ? `/${id}` : ""}.v1`];
  const [state, setState, , ready] = persistedWith(
    storage,
    Persist.scoped(dir, id, "comments", legacy),
    createStore<{ comments: Record<string, LineComment[]> }>({ comments: {} }),
  );
  const [focus, setFocus] = createSignal<CommentRef | undefined>();
  const [active, setActive] = createSignal<CommentRef | undefined>();
  return {
    ready,
    list: (file: string) => state.comments[file] ?? [],
    all: () =>
      Object.values(state.comments)
        .flat()
        .sort((a, b) => a.time - b.time),
    add(input: Omit<LineComment, "id" | "time">): LineComment {
      const comment: LineComment = { id: crypto.randomUUID(), time: Date.now(), ...input };
      batch(() => {
        setState("comments", input.file, (list) => [...(list ?? []), comment]);
        setFocus({ file: input.file, id: comment.id });
      });
      return comment;
    },
    remove(file: string, commentID: string) {
      batch(() => {
        setState(
          "comments",
          produce((comments) => {
            const list = comments[file];
            const index = list?.findIndex((comment) => comment.id === commentID) ?? -1;
            if (index >= 0) list.splice(index, 1);
          }),
        );
        const current = focus();
        if (current?.file === file && current.id === commentID) setFocus(undefined);
      });
    },
    focus,
    setFocus: (ref: CommentRef | undefined) => setFocus(ref),
    clearFocus: () => setFocus(undefined),
    active,
    setActive: (ref: CommentRef | undefined) => setActive(ref),
  };
}

export const { provider: CommentsProvider, use: useComments } = createSimpleContext({
  name: "Comments",
  gate: false,
  init: () => {
    const platform = usePlatform();
    const params = useParams<{ dir: string; id?: string }>();
    const cache = createScopedCache((dir, id) => createCommentSession(platform, dir, id));
    const current = createMemo(() => cache.load(params.dir, params.id));
    onCleanup(() => cache.disposeAll());
    return {
      ready: () => current().ready(),
      list: (file: string) => current().list(file),
      all: () => current().all(),
      add: (input: Omit<LineComment, "id" | "time">) => current().add(input),
      remove: (file: string, id: string) => current().remove(file, id),
      focus: () => current().focus(),
      setFocus: (ref: CommentRef | undefined) => current().setFocus(ref),
      clearFocus: () => current().clearFocus(),
      active: () => current().active(),
      setActive: (ref: CommentRef | undefined) => current().setActive(ref),
    };
  },
});
