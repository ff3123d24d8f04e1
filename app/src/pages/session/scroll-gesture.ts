// Which wheel and touch moves count as the user scrolling the message list (rather than a nested
// code block or diff that scrolls on its own).

const linePx = 40;

/** A wheel delta in pixels: lines count 40 px, pages one scroller height. */
export function wheelDeltaPx(event: Pick<WheelEvent, "deltaY" | "deltaMode">, pageHeight: number): number {
  if (event.deltaMode === 1) return event.deltaY * linePx;
  if (event.deltaMode === 2) return event.deltaY * pageHeight;
  return event.deltaY;
}

/**
 * True when a move of `delta` pixels (negative is up) over `target` scrolls the list itself: the
 * target is in no nested scroll area, or that area cannot scroll, or the move runs past its end.
 */
export function isListGesture(target: Element | null, scroller: Element, delta: number): boolean {
  const nested = target?.closest?.("[data-scrollable]");
  if (!nested || nested === scroller || !scroller.contains(nested)) return true;
  const overflow = nested.scrollHeight - nested.clientHeight;
  if (overflow <= 1) return true;
  if (delta < 0) return nested.scrollTop + delta < 0;
  if (delta > 0) return nested.scrollTop + delta > overflow;
  return false;
}

export const gestureWindowMs = 250;

/** A scroll event belongs to the user only shortly after one of their gestures. */
export const isUserScroll = (gestureAt: number, now: number) => now - gestureAt <= gestureWindowMs;

/** Keys that scroll the message list from the keyboard (Space too, where it neither presses nor types). */
export const listScrollKeys = new Set(["PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown", " "]);
