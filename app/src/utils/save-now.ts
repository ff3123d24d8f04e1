/**
 * Dispatched on the window when the shell is about to close it or to quit: the page gets no
 * `pagehide` then. Listeners save what they hold at once, as on `pagehide`, and hand in through
 * `detail.waitUntil` whatever they still wait for (writes on their way to the shell); the shell
 * goes on once those have settled, or after a short while.
 */
export const saveNowEvent = "velmor:save-now";

export interface SaveNowDetail {
  waitUntil(work: Promise<unknown>): void;
}

/** Calls `save` on every save-now request; gives the function that stops listening. */
export function onSaveNow(save: (detail: SaveNowDetail | undefined) => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<SaveNowDetail | undefined>).detail;
    save(detail && typeof detail.waitUntil === "function" ? detail : undefined);
  };
  window.addEventListener(saveNowEvent, listener);
  return () => window.removeEventListener(saveNowEvent, listener);
}
