import { FileDiff, type DiffLineAnnotation, type FileDiffOptions } from "@pierre/diffs";
import { createEffect, createSignal, on, onCleanup, onMount, splitProps, type JSX } from "solid-js";

import { checksum } from "../helpers/checksum";
import { viewStyle } from "../code/code";
import { findRow, isSplit, markDiffComments, rowIndexOf, shadowOf } from "../code/dom";
import { normalizeDiffSelection, textOf, type SelectedLineRange } from "../code/lines";
import { applyColorScheme, createDefaultOptions, getWorkerPool, observeColorScheme, type DiffStyle } from "../code/options";
import { setupLineDrag } from "../code/selection";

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
    "class",
    "classList",
  ]);
  let root!: HTMLDivElement;
  let instance: FileDiff<unknown> | undefined;
  let generation = 0;
  let observer: MutationObserver | undefined;
  let pending: SelectedLineRange | null | undefined;
  let current: SelectedLineRange | null = null;
  let commentFrame: number | undefined;
  const frames = new Set<number>();
  const narrow = narrowViewport();
  const [renders, setRenders] = createSignal(0);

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
    current = outcome.kind === "clear" ? null : outcome.range;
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
    handOver(pending !== undefined ? pending : current);
    local.onRendered?.();
  };

  createEffect(
    on(
      [options, () => local.annotations, () => textOf(local.before.contents), () => textOf(local.after.contents)],
      ([merged, annotations, before, after]) => {
        instance?.cleanUp();
        const style = local.diffStyle ?? "unified";
        instance = new FileDiff<unknown>(merged, getWorkerPool(style));
        root.replaceChildren();
        const run = ++generation;
        instance.render({
          oldFile: { name: local.before.name, contents: before, cacheKey: checksum(before) },
          newFile: { name: local.after.name, contents: after, cacheKey: checksum(after) },
          lineAnnotations: annotations ?? [],
          containerWrapper: root,
        });
        applyColorScheme(root);
        setRenders((count) => count + 1);
        awaitRendered(root, run);
      },
    ),
  );

  createEffect(on(() => local.selectedLines, (range) => handOver(range ?? null)));

  createEffect(
    on([renders, () => local.commentedLines], ([, ranges]) => {
      if (commentFrame !== undefined) cancelAnimationFrame(commentFrame);
      commentFrame = requestAnimationFrame(() => {
        commentFrame = undefined;
        const shadow = shadowOf(root);
        if (shadow) markDiffComments(shadow, ranges ?? []);
      });
    }),
  );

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
    if (commentFrame !== undefined) cancelAnimationFrame(commentFrame);
    pending = undefined;
    current = null;
    instance?.cleanUp();
    instance = undefined;
  });

  return <div ref={root} data-component="diff" class={local.class} classList={local.classList} style={viewStyle} />;
}
