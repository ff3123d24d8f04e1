import { File as FileView, VirtualizedFile, Virtualizer, type FileOptions, type LineAnnotation } from "@pierre/diffs";
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, splitProps, type JSX } from "solid-js";

import { showDirectionControls } from "../helpers/bidi";
import { markCodeComments, shadowOf } from "./dom";
import { lineCount, normalizeCodeSelection, rowCount, textOf, type SelectedLineRange } from "./lines";
import { applyColorScheme, createDefaultOptions, getWorkerPool, observeColorScheme } from "./options";
import { setupLineDrag } from "./selection";
import { viewStyle } from "./view-style";
import { createCommentMarks } from "./comment-marks";
import { follow, shouldWindow, windowMetrics } from "./window";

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

export { viewStyle };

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
  const frames = new Set<number>();
  const [renders, setRenders] = createSignal(0);
  // False from a draw until its rows are on the page: the highlighter may still be loading.
  const [drawn, setDrawn] = createSignal(false);
  // A character that reorders the text after it shows as its name (see showDirectionControls), so a
  // line reads in the order it is stored; the line count stays the same.
  const text = createMemo(() => showDirectionControls(textOf(local.file.contents)));
  const lines = createMemo(() => lineCount(text()));
  const windowed = createMemo(() => shouldWindow(lines()));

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
      // A windowed view draws only the rows near the screen; every line of a file has a row.
      hasRow: (line) => (windowed() ? line >= 1 && line <= lines() : !!shadow?.querySelector(`[data-line="${line}"]`)),
      hasDeletions: !!shadow?.querySelector("[data-deletions]"),
    });
    if (outcome.kind === "pending") {
      pending = range;
      return;
    }
    pending = undefined;
    current = outcome.kind === "clear" ? null : outcome.range;
    view()?.instance.setSelectedLines(current, { notify: false });
  };

  // The library instance follows the options and whether the file is long enough to draw a window of
  // rows; files are drawn into it as they change.
  const view = createMemo<{ instance: FileView<unknown>; follower?: Virtualizer }>((previous) => {
    const merged = {
      ...createDefaultOptions("unified"),
      ...(rest as Partial<FileOptions<unknown, undefined>>),
      enableLineSelection: local.enableLineSelection === true,
    };
    previous?.instance.cleanUp();
    previous?.follower?.cleanUp();
    const options = {
      ...merged,
      onLineSelected: (range) => {
        current = range;
        local.onLineSelected?.(range);
      },
      onLineSelectionEnd: (range) => local.onLineSelectionEnd?.(range),
    } as FileOptions<unknown, undefined>;
    if (!windowed()) return { instance: new FileView<unknown>(options, getWorkerPool("unified")) };
    const follower = new Virtualizer();
    return {
      instance: new VirtualizedFile<unknown>(options, follower, windowMetrics, getWorkerPool("unified")),
      follower,
    };
  });

  // Done once every line has its row (a windowed view: once the rows around the screen are drawn).
  const awaitRendered = (run: number) => {
    observer?.disconnect();
    const check = () => {
      const shadow = shadowOf(root);
      if (run !== generation || !shadow) return false;
      if (windowed() ? !shadow.querySelector("[data-line]") : shadow.querySelectorAll("[data-line]").length < lines())
        return false;
      observer?.disconnect();
      frame(() => {
        if (run !== generation) return;
        rendered = true;
        setDrawn(true);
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

  let drawnBy: FileView<unknown> | undefined;
  let waited: Virtualizer | undefined;
  let container: HTMLElement | undefined;
  const draw = (
    { instance, follower }: { instance: FileView<unknown>; follower?: Virtualizer },
    file: { name: string; contents: string; cacheKey?: string },
    annotations: LineAnnotation<unknown>[] | undefined,
  ) => {
    rendered = false;
    setDrawn(false);
    const run = ++generation;
    if (follower && (!root.isConnected || waited !== follower)) {
      // The window follows the nearest scrolling ancestor, known once the view is in the page; and it
      // is drawn after a frame, as a window drawn in the script that opened the panel around it kept
      // the height of one screen.
      if (root.isConnected) waited = follower;
      frame(() => run === generation && draw({ instance, follower }, file, annotations));
      return;
    }
    if (follower) {
      // A windowed view keeps its container, which the library watches on screen.
      if (drawnBy !== instance || !container) {
        root.replaceChildren();
        container = document.createElement("diffs-container");
        root.append(container);
      }
      follow(follower, root);
    } else {
      root.replaceChildren();
      container = undefined;
    }
    drawnBy = instance;
    instance.render({
      file,
      lineAnnotations: annotations ?? [],
      ...(container ? { fileContainer: container } : {}),
      containerWrapper: root,
    });
    applyColorScheme(root);
    setRenders((count) => count + 1);
    awaitRendered(run);
  };

  createEffect(
    on(
      [view, () => local.file.name, text, () => local.file.cacheKey, () => local.annotations],
      ([current, name, contents, cacheKey, annotations]) => draw(current, { name, contents, cacheKey }, annotations),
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
    mark: markCodeComments,
  });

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
    pending = undefined;
    current = null;
    view()?.instance.cleanUp();
    view()?.follower?.cleanUp();
  });

  // Until its rows are drawn, a view that draws all its rows keeps their place, so what follows it
  // on the page (a permission card's buttons) does not jump when they arrive.
  return (
    <div
      ref={root}
      data-component="code"
      data-drawing={!drawn() && !windowed() ? "" : undefined}
      class={local.class}
      classList={local.classList}
      style={{ ...viewStyle, "--code-rows": String(rowCount(text())) }}
    />
  );
}
