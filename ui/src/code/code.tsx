import { File as FileView, type FileOptions, type LineAnnotation } from "@pierre/diffs";
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, splitProps, type JSX } from "solid-js";

import { markCodeComments, shadowOf } from "./dom";
import { lineCount, normalizeCodeSelection, textOf, type SelectedLineRange } from "./lines";
import { applyColorScheme, createDefaultOptions, getWorkerPool, observeColorScheme } from "./options";
import { setupLineDrag } from "./selection";

export interface CodeFile {
  name: string;
  contents: unknown;
  cacheKey?: string;
}

export interface CodeProps {
  file: CodeFile;
  annotations?: LineAnnotation<unknown>[];
  selectedLines?: SelectedLineRange | null;
  commentedLines?: SelectedLineRange[];
  enableLineSelection?: boolean;
  onLineSelected?: (range: SelectedLineRange | null) => void;
  onLineSelectionEnd?: (range: SelectedLineRange | null) => void;
  onRendered?: () => void;
  overflow?: "wrap" | "scroll";
  class?: string;
  classList?: Record<string, boolean | undefined>;
  [option: string]: unknown;
}

export const viewStyle: JSX.CSSProperties = {
  "--diffs-font-family": "var(--font-family-mono)",
  "--diffs-font-size": "var(--font-size-small)",
  "--diffs-line-height": "24px",
  "--diffs-tab-size": "2",
  "--diffs-font-features": "var(--font-family-mono--font-feature-settings)",
  "--diffs-header-font-family": "var(--font-family-sans)",
  "--diffs-gap-block": "0",
  "--diffs-min-number-column-width": "4ch",
};

/** One file, highlighted in background workers. */
export function Code(props: CodeProps): JSX.Element {
  const [local, rest] = splitProps(props, [
    "file",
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
  let generation = 0;
  let observer: MutationObserver | undefined;
  let pending: SelectedLineRange | null | undefined;
  let current: SelectedLineRange | null = null;
  let rendered = false;
  let commentFrame: number | undefined;
  const frames = new Set<number>();
  const [renders, setRenders] = createSignal(0);
  const text = () => textOf(local.file.contents);
  const lines = createMemo(() => lineCount(text()));

  const frame = (run: () => void) => {
    const handle = requestAnimationFrame(() => {
      frames.delete(handle);
      run();
    });
    frames.add(handle);
  };

  const handOver = (range: SelectedLineRange | null | undefined) => {
    const shadow = shadowOf(root);
    const outcome = normalizeCodeSelection(range, {
      rendered,
      lineCount: lines(),
      hasRow: (line) => !!shadow?.querySelector(`[data-line="${line}"]`),
      hasDeletions: !!shadow?.querySelector("[data-deletions]"),
    });
    if (outcome.kind === "pending") {
      pending = range;
      return;
    }
    pending = undefined;
    current = outcome.kind === "clear" ? null : outcome.range;
    view()?.setSelectedLines(current, { notify: false });
  };

  // The library instance follows the options only; files are drawn into it as they change.
  const view = createMemo<FileView<unknown>>((previous) => {
    const merged = {
      ...createDefaultOptions("unified"),
      ...(rest as Partial<FileOptions<unknown, undefined>>),
      enableLineSelection: local.enableLineSelection === true,
    };
    previous?.cleanUp();
    return new FileView<unknown>(
      {
        ...merged,
        onLineSelected: (range) => {
          current = range;
          local.onLineSelected?.(range);
        },
        onLineSelectionEnd: (range) => local.onLineSelectionEnd?.(range),
      } as FileOptions<unknown, undefined>,
      getWorkerPool("unified"),
    );
  });

  // Done once every line has its row.
  const awaitRendered = (run: number) => {
    observer?.disconnect();
    const check = () => {
      const shadow = shadowOf(root);
      if (run !== generation || !shadow) return false;
      if (shadow.querySelectorAll("[data-line]").length < lines()) return false;
      observer?.disconnect();
      frame(() => {
        if (run !== generation) return;
        rendered = true;
        handOver(pending !== undefined ? pending : current);
        local.onRendered?.();
      });
      return true;
    };
    if (check() || typeof MutationObserver === "undefined") return;
    observer = new MutationObserver(() => void check());
    observer.observe(root, { childList: true, subtree: true });
    const shadow = shadowOf(root);
    if (shadow) observer.observe(shadow, { childList: true, subtree: true });
    else {
      // The shadow root appears with the first render; follow it from then on.
      const outer = new MutationObserver(() => {
        const found = shadowOf(root);
        if (!found) return;
        outer.disconnect();
        observer?.observe(found, { childList: true, subtree: true });
        check();
      });
      outer.observe(root, { childList: true, subtree: true });
      onCleanup(() => outer.disconnect());
    }
  };

  createEffect(
    on([view, () => local.file.name, text, () => local.file.cacheKey, () => local.annotations], ([instance, name, contents, cacheKey, annotations]) => {
      root.replaceChildren();
      rendered = false;
      const run = ++generation;
      instance.render({
        file: { name, contents, cacheKey },
        lineAnnotations: annotations ?? [],
        containerWrapper: root,
      });
      applyColorScheme(root);
      setRenders((count) => count + 1);
      awaitRendered(run);
    }),
  );

  createEffect(on(() => local.selectedLines, (range) => handOver(range ?? null)));

  createEffect(
    on([renders, () => local.commentedLines], ([, ranges]) => {
      if (commentFrame !== undefined) cancelAnimationFrame(commentFrame);
      commentFrame = requestAnimationFrame(() => {
        commentFrame = undefined;
        const shadow = shadowOf(root);
        if (shadow) markCodeComments(shadow, ranges ?? []);
      });
    }),
  );

  onMount(() => {
    onCleanup(observeColorScheme(() => applyColorScheme(root)));
    onCleanup(
      setupLineDrag({
        mode: "code",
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
    view()?.cleanUp();
  });

  return <div ref={root} data-component="code" class={local.class} classList={local.classList} style={viewStyle} />;
}
