import {
  FileDiff,
  parseDiffFromFile,
  VirtualizedFileDiff,
  Virtualizer,
  type DiffLineAnnotation,
  type FileDiffOptions,
} from "@pierre/diffs";
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, splitProps, type JSX } from "solid-js";

import { showDirectionControls } from "../helpers/bidi";
import { checksum } from "../helpers/checksum";
import { viewStyle } from "../code/code";
import { createCommentMarks } from "../code/comment-marks";
import { findRow, isSplit, markDiffComments, rowIndexOf, shadowOf } from "../code/dom";
import { lineCount, normalizeDiffSelection, textOf, type SelectedLineRange } from "../code/lines";
import {
  applyColorScheme,
  createDefaultOptions,
  getWorkerPool,
  observeColorScheme,
  type DiffStyle,
} from "../code/options";
import { setupLineDrag } from "../code/selection";
import { follow, shouldWindow, windowMetrics } from "../code/window";

export interface DiffFile {
  name: string;
  contents: unknown;
}

export interface DiffProps {
  before: DiffFile;
  after: DiffFile;
  diffStyle?: DiffStyle;
  annotations?: DiffLineAnnotation<unknown>[];
  selectedLines?: SelectedLineRange | null;
  commentedLines?: SelectedLineRange[];
  enableLineSelection?: boolean;
  onLineSelected?: (range: SelectedLineRange | null) => void;
  onLineSelectionEnd?: (range: SelectedLineRange | null) => void;
  onRendered?: () => void;
  /** A windowed view drew or dropped rows as it scrolled (rows placed beside the view can be measured again). */
  onRowsChanged?: () => void;
  class?: string;
  classList?: Record<string, boolean | undefined>;
  [option: string]: unknown;
}

const NARROW = "(max-width: 640px)";

function narrowViewport() {
  const query = typeof window !== "undefined" && window.matchMedia ? window.matchMedia(NARROW) : undefined;
  const [narrow, setNarrow] = createSignal(query?.matches ?? false);
  if (query) {
    const update = () => setNarrow(query.matches);
    query.addEventListener("change", update);
    onCleanup(() => query.removeEventListener("change", update));
  }
  return narrow;
}

/** The change between two versions of a file, highlighted in background workers. */
export function Diff(props: DiffProps): JSX.Element {
  const [local, rest] = splitProps(props, [
    "before",
    "after",
    "diffStyle",
    "annotations",
    "selectedLines",
    "commentedLines",
    "enableLineSelection",
    "onLineSelected",
    "onLineSelectionEnd",
    "onRendered",
    "onRowsChanged",
    "class",
    "classList",
  ]);
  let root!: HTMLDivElement;
  let instance: FileDiff<unknown> | undefined;
  let follower: Virtualizer | undefined;
  let generation = 0;
  let observer: MutationObserver | undefined;
  let pending: SelectedLineRange | null | undefined;
  let current: SelectedLineRange | null = null;
  const frames = new Set<number>();
  const narrow = narrowViewport();
  const [renders, setRenders] = createSignal(0);
  // Rows the change will draw, kept as the view's height until they are on the page (nothing once drawn).
  const [reserved, setReserved] = createSignal<number>();
  // As in the code view, a character that reorders the text after it shows as its name: a change
  // asked for approval reads as it will be written.
  const before = createMemo(() => showDirectionControls(textOf(local.before.contents)));
  const after = createMemo(() => showDirectionControls(textOf(local.after.contents)));
  // Long changes draw only the rows around the screen.
  const windowed = createMemo(() => shouldWindow(Math.max(lineCount(before()), lineCount(after()))));

  const frame = (run: () => void) => {
    const handle = requestAnimationFrame(() => {
      frames.delete(handle);
      run();
    });
    frames.add(handle);
  };

  const rowIndex = (line: number, side: "additions" | "deletions") => {
    const shadow = shadowOf(root);
    if (!shadow) return undefined;
    const row = findRow(shadow, line, side);
    return row ? rowIndexOf(row, isSplit(shadow)) : undefined;
  };

  // Hands a range to the library, or keeps it until rows exist; ranges without rows never reach it.
  const handOver = (range: SelectedLineRange | null | undefined) => {
    const hasRows = !!shadowOf(root)?.querySelector("[data-line]");
    const outcome = normalizeDiffSelection(range, rowIndex, hasRows);
    if (outcome.kind === "pending") {
      pending = range;
      return;
    }
    pending = undefined;
    // In a windowed view the rows of a range may lie outside the window: it is handed over as given.
    if (outcome.kind === "clear" && windowed() && range) current = range;
    else current = outcome.kind === "clear" ? null : outcome.range;
    instance?.setSelectedLines(current, { notify: false });
  };

  const options = (): FileDiffOptions<unknown, undefined> => {
    const style = local.diffStyle ?? "unified";
    return {
      ...createDefaultOptions(style),
      disableLineNumbers: narrow(),
      ...(rest as Partial<FileDiffOptions<unknown, undefined>>),
      diffStyle: style,
      enableLineSelection: local.enableLineSelection === true,
      onLineSelected: (range) => {
        current = range;
        local.onLineSelected?.(range);
      },
      onLineSelectionEnd: (range) => local.onLineSelectionEnd?.(range),
    } as FileDiffOptions<unknown, undefined>;
  };

  // Done once the rows stop changing for two frames; a newer render makes this one's wait moot.
  const awaitRendered = (shadowHost: HTMLElement, run: number) => {
    observer?.disconnect();
    if (typeof MutationObserver === "undefined") {
      finish(run);
      return;
    }
    let quiet: number | undefined;
    const settle = () => {
      if (quiet !== undefined) cancelAnimationFrame(quiet);
      quiet = requestAnimationFrame(() => {
        quiet = requestAnimationFrame(() => {
          quiet = undefined;
          observer?.disconnect();
          frame(() => finish(run));
        });
      });
    };
    const watchShadow = (shadow: ShadowRoot) => {
      observer?.disconnect();
      observer = new MutationObserver(() => {
        if (run === generation && shadow.querySelector("[data-line]")) settle();
      });
      observer.observe(shadow, { childList: true, subtree: true, attributes: true });
      if (shadow.querySelector("[data-line]")) settle();
    };
    const shadow = shadowOf(shadowHost);
    if (shadow) return watchShadow(shadow);
    observer = new MutationObserver(() => {
      const found = shadowOf(shadowHost);
      if (found) watchShadow(found);
    });
    observer.observe(shadowHost, { childList: true, subtree: true });
  };

  const finish = (run: number) => {
    if (run !== generation) return;
    setReserved(undefined);
    handOver(pending !== undefined ? pending : current);
    local.onRendered?.();
  };

  const draw = (
    merged: FileDiffOptions<unknown, undefined>,
    annotations: DiffLineAnnotation<unknown>[] | undefined,
    oldText: string,
    newText: string,
    isWindowed: boolean,
  ) => {
    instance?.cleanUp();
    follower?.cleanUp();
    instance = undefined;
    follower = undefined;
    root.replaceChildren();
    const run = ++generation;
    if (isWindowed && !root.isConnected) {
      // The window follows the nearest scrolling ancestor, known once the view is in the page.
      frame(() => run === generation && draw(merged, annotations, oldText, newText, isWindowed));
      return;
    }
    const style = local.diffStyle ?? "unified";
    let container: HTMLElement | undefined;
    if (isWindowed) {
      follower = new Virtualizer();
      instance = new VirtualizedFileDiff<unknown>(merged, follower, windowMetrics, getWorkerPool(style));
      container = document.createElement("diffs-container");
      root.append(container);
      follow(follower, root);
    } else instance = new FileDiff<unknown>(merged, getWorkerPool(style));
    const oldFile = { name: local.before.name, contents: oldText, cacheKey: checksum(oldText) };
    const newFile = { name: local.after.name, contents: newText, cacheKey: checksum(newText) };
    // Parsed here rather than in the library, so the rows' count is known before they are drawn.
    const fileDiff = parseDiffFromFile(oldFile, newFile, merged.parseDiffOptions);
    setReserved(isWindowed ? undefined : style === "split" ? fileDiff.splitLineCount : fileDiff.unifiedLineCount);
    instance.render({
      fileDiff,
      oldFile,
      newFile,
      lineAnnotations: annotations ?? [],
      ...(container ? { fileContainer: container } : {}),
      containerWrapper: root,
    });
    applyColorScheme(root);
    setRenders((count) => count + 1);
    awaitRendered(root, run);
  };

  createEffect(
    on(
      [options, () => local.annotations, before, after, windowed],
      ([merged, annotations, oldText, newText, isWindowed]) => draw(merged, annotations, oldText, newText, isWindowed),
    ),
  );

  createEffect(
    on(
      () => local.selectedLines,
      (range) => handOver(range ?? null),
    ),
  );

  createCommentMarks({
    root: () => root,
    renders,
    windowed,
    ranges: () => local.commentedLines,
    mark: markDiffComments,
    rowsChanged: () => local.onRowsChanged?.(),
  });

  onMount(() => {
    onCleanup(observeColorScheme(() => applyColorScheme(root)));
    onCleanup(
      setupLineDrag({
        mode: "diff",
        root,
        shadow: () => shadowOf(root),
        enabled: () => local.enableLineSelection === true,
        select: (range) => {
          handOver(range);
          local.onLineSelected?.(current);
        },
        end: () => local.onLineSelectionEnd?.(current),
      }),
    );
  });

  onCleanup(() => {
    generation++;
    observer?.disconnect();
    for (const handle of frames) cancelAnimationFrame(handle);
    pending = undefined;
    current = null;
    instance?.cleanUp();
    follower?.cleanUp();
    instance = undefined;
    follower = undefined;
  });

  // Until its rows are drawn, the view keeps their place, so what follows it (a card's buttons) does not move.
  return (
    <div
      ref={root}
      data-component="diff"
      data-drawing={reserved() !== undefined ? "" : undefined}
      class={local.class}
      classList={local.classList}
      style={{ ...viewStyle, "--code-rows": reserved() !== undefined ? String(reserved()) : undefined }}
    />
  );
}
