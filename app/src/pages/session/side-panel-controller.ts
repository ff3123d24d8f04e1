// The side panel's state and the page's wiring around it: loading diffs and the tree, focusing one
// diff, file clicks from the tree, and selections and review comments handed to the prompt. The
// panel's views (side-panel.tsx and the file tabs) take the controller this returns.
import { showToast } from "@velmor/ui/src/toast";
import { checksum } from "@velmor/ui/src/helpers";
import { initialOpen, type ReviewDiff } from "@velmor/ui/src/session-review/rules";
import { batch, createEffect, createMemo, createSignal, on, untrack, type Accessor } from "solid-js";
import { useComments } from "../../context/comments/comments";
import { selectionFromLines, useFile } from "../../context/file/file";
import type { useLayout } from "../../context/layout/layout";
import { useLayout as useLayoutContext } from "../../context/layout/layout";
import { usePrompt } from "../../context/prompt/prompt";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { createLargeFileGuard, shellFileSize } from "./file-tabs/large-file";
import { isFileTab, normalizeTab, normalizeTabs, selectionPreview, shownTab } from "./file-tabs/tab-rules";
import type { SessionModel } from "./session-model";

type Layout = ReturnType<typeof useLayout>;
export type View = ReturnType<Layout["view"]>;
export type TabSet = ReturnType<Layout["tabs"]>;

export interface SidePanelOptions {
  sessionId: Accessor<string | undefined>;
  model: SessionModel;
  view: Accessor<View>;
  tabs: Accessor<TabSet>;
  desktop: Accessor<boolean>;
  /** The narrow screen's "changes" tab is on view. */
  mobileChanges: Accessor<boolean>;
}

export interface LineCommentInput {
  file: string;
  selection: { start: number; end: number };
  comment: string;
  preview?: string;
  origin?: string;
}

/** How many frames a diff focus waits for the review to show the file before it gives up. */
const focusFrames = 60;

export function createSidePanel(options: SidePanelOptions) {
  const layout = useLayoutContext();
  const file = useFile();
  const sync = useSync();
  const prompt = usePrompt();
  const comments = useComments();
  const language = useLanguage();

  const [reviewScroll, setReviewScroll] = createSignal<HTMLElement>();
  const [pendingDiff, setPendingDiff] = createSignal<string>();
  const [activeDiff, setActiveDiff] = createSignal<string>();

  const diffsLoaded = () => {
    const id = options.sessionId();
    return !!id && sync.data.session_diff[id] !== undefined;
  };
  // On the desktop the open tree shows the changes on both its tabs: the changes tab lists them, and
  // all files marks each changed file and folder (the session may have changed files before this
  // page was loaded, when no diff event will come again).
  const changesOnView = () =>
    options.desktop()
      ? layout.fileTree.opened() && (layout.fileTree.tab() === "changes" || options.model.hasChanges())
      : options.mobileChanges();

  // Diffs load when the changes come on view.
  createEffect(() => {
    const id = options.sessionId();
    if (!id || !changesOnView() || diffsLoaded() || sync.status() === "loading") return;
    void sync.session.diff(id).catch(() => undefined);
  });

  // The tree's top level loads when the tree opens, and again when its tab changes.
  createEffect(
    on(
      [() => options.desktop() && layout.fileTree.opened() && sync.status() !== "loading", () => layout.fileTree.tab()],
      ([open]) => {
        if (open) void file.tree.list("");
      },
    ),
  );

  // The tab list stays normalised; the active file tab is loaded.
  createEffect(() => {
    const all = options.tabs().all();
    if (all.length === 0) return;
    const next = normalizeTabs(all, file);
    if (next.length === all.length && next.every((key, index) => key === all[index])) return;
    untrack(() =>
      batch(() => {
        const active = options.tabs().active();
        options.tabs().setAll(next);
        if (isFileTab(active) && normalizeTab(active, file) !== active)
          options.tabs().setActive(normalizeTab(active, file));
      }),
    );
  });
  createEffect(() => {
    const active = options.tabs().active();
    const path = active ? file.pathFromTab(active) : undefined;
    if (path) void file.load(path);
  });

  const shown = createMemo(() => shownTab({ all: options.tabs().all(), active: options.tabs().active() }, file));
  createEffect(() => {
    if (!layout.ready() || options.tabs().active() || options.tabs().all().length === 0) return;
    const next = shown();
    if (next) untrack(() => options.tabs().setActive(next));
  });

  // A file tab that becomes active brings the tree back to all files, so its tab is on view.
  createEffect(
    on(
      () => options.tabs().active(),
      (active) => {
        if (isFileTab(active) && untrack(layout.fileTree.tab) === "changes") layout.fileTree.setTab("all");
      },
      { defer: true },
    ),
  );

  function showAllFiles() {
    if (layout.fileTree.tab() === "changes") layout.fileTree.setTab("all");
  }

  function openFile(path: string) {
    options.tabs().open(file.tab(path));
    void file.load(path);
  }

  const handleFileClick = createLargeFileGuard({ size: shellFileSize, absolute: sync.absolute, open: openFile });

  function focusReviewDiff(path: string) {
    // Until the user opens or closes an entry nothing is stored and the review shows its first
    // choice; the focused file joins those entries rather than replacing them.
    const id = options.sessionId();
    const open =
      options.view().review.open() ?? initialOpen((id ? (sync.data.session_diff[id] ?? []) : []) as ReviewDiff[]);
    if (!open.includes(path)) options.view().review.setOpen([...open, path]);
    batch(() => {
      setActiveDiff(path);
      setPendingDiff(path);
    });
  }

  // Brings the pending diff's block to the review's top once it is rendered.
  createEffect(() => {
    const path = pendingDiff();
    const scroller = reviewScroll();
    if (!path || !scroller || !diffsLoaded()) return;
    let frames = 0;
    const id = `session-review-diff-${checksum(path)}`;
    const step = () => {
      if (pendingDiff() !== path) return;
      frames++;
      const block = scroller.querySelector<HTMLElement>(`[id="${id}"]`);
      if (block) {
        const top = block.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
        options.view().setScroll("review", { x: scroller.scrollLeft, y: top });
        scroller.scrollTop = top;
        if (Math.abs(scroller.scrollTop - top) <= 1) {
          setPendingDiff(undefined);
          return;
        }
      }
      if (frames >= focusFrames) {
        setPendingDiff(undefined);
        return;
      }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });

  function preview(path: string, range: { start: number; end: number }) {
    const entry = file.get(path);
    const text = entry?.loaded && entry.content?.type === "text" ? entry.content.content : undefined;
    return selectionPreview(text, range);
  }

  function addSelectionToContext() {
    const active = options.tabs().active();
    const path = active ? file.pathFromTab(active) : undefined;
    const range = path ? file.selectedLines(path) : undefined;
    if (!path || !range) {
      showToast({
        title: language.t("toast.context.noLineSelection.title"),
        description: language.t("toast.context.noLineSelection.description"),
      });
      return;
    }
    prompt.context.add({ type: "file", path, selection: selectionFromLines(range), preview: preview(path, range) });
  }

  function addCommentToContext(input: LineCommentInput) {
    const selection = selectionFromLines(input.selection);
    const comment = comments.add({ file: input.file, selection, comment: input.comment });
    prompt.context.add({
      type: "file",
      path: input.file,
      selection,
      comment: input.comment,
      commentID: comment.id,
      commentOrigin: input.origin ?? "review",
      preview: input.preview ?? preview(input.file, input.selection),
    });
  }

  return {
    reviewScroll,
    setReviewScroll,
    activeDiff,
    diffsLoaded,
    shown,
    focusReviewDiff,
    showAllFiles,
    openFile,
    handleFileClick,
    addSelectionToContext,
    addCommentToContext,
  };
}

export type SidePanelController = ReturnType<typeof createSidePanel>;
