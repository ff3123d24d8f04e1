import { DEFAULT_VIRTUAL_FILE_METRICS, Virtualizer, type VirtualFileMetrics } from "@pierre/diffs";

// Long files and changes draw only the rows around what is on screen: the viewer library keeps a
// window of rows over the nearest scrolling ancestor and fills the rest of the height with space.
// Short ones are drawn whole, so every row stays in the page for finding, copying and measuring.

/** Views with more lines than this draw a window of rows. */
export const WINDOW_LINES = 800;

/** Row sizes the library assumes until it has measured the rows (our rows are 24px, no header). */
export const windowMetrics: VirtualFileMetrics = {
  ...DEFAULT_VIRTUAL_FILE_METRICS,
  lineHeight: 24,
  diffHeaderHeight: 0,
  spacing: 0,
};

/** Whether the page can follow what is on screen (a real window; not a bare DOM without layout). */
export function canWindow(): boolean {
  return typeof IntersectionObserver !== "undefined" && typeof ResizeObserver !== "undefined";
}

/** Whether a view of `lines` lines draws a window of rows. */
export function shouldWindow(lines: number): boolean {
  return lines > WINDOW_LINES && canWindow();
}

/** The nearest ancestor that scrolls vertically, else the document. */
export function scrollRootOf(element: HTMLElement): HTMLElement | Document {
  for (
    let node = element.parentElement;
    node && node !== document.body && node !== document.documentElement;
    node = node.parentElement
  ) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return node;
  }
  return document;
}

/** Starts following the scrolling ancestor of `element` once (later calls keep the first). */
export function follow(follower: Virtualizer, element: HTMLElement) {
  if (follower.getRoot() === undefined) follower.setup(scrollRootOf(element));
}

/**
 * Calls `apply` a frame after rows of the view were added or replaced (the window moved), so marks
 * the view puts on rows reach the new ones too. Returns the disposer.
 */
export function onRowsChanged(shadow: ShadowRoot, apply: () => void): () => void {
  let frame: number | undefined;
  const observer = new MutationObserver(() => {
    if (frame !== undefined) return;
    frame = requestAnimationFrame(() => {
      frame = undefined;
      apply();
    });
  });
  observer.observe(shadow, { childList: true, subtree: true });
  return () => {
    observer.disconnect();
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
}
