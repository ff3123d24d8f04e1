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

// What the listeners of each request handed in, so a slow saver can let it go first.
const handedIn = new WeakMap<Event, Array<Promise<unknown>>>();

function workOf(event: Event): Array<Promise<unknown>> {
  let work = handedIn.get(event);
  if (!work) {
    work = [];
    handedIn.set(event, work);
  }
  return work;
}

function detailOf(event: Event): SaveNowDetail | undefined {
  const detail = (event as CustomEvent<SaveNowDetail | undefined>).detail;
  return detail && typeof detail.waitUntil === "function" ? detail : undefined;
}

/** Calls `save` on every save-now request; gives the function that stops listening. */
export function onSaveNow(save: (detail: SaveNowDetail | undefined) => void): () => void {
  const listener = (event: Event) => {
    const detail = detailOf(event);
    if (!detail) return save(undefined);
    const work = workOf(event);
    save({
      waitUntil(promise) {
        work.push(promise);
        detail.waitUntil(promise);
      },
    });
  };
  window.addEventListener(saveNowEvent, listener);
  return () => window.removeEventListener(saveNowEvent, listener);
}

/**
 * For a save that takes a while (a terminal's long scrollback): `save` runs once what the quick
 * savers of the same request handed in has settled, so the page's small stores are on their way
 * to the shell first, however long this one takes. The shell waits for what `save` gives too.
 * Gives the function that stops listening.
 */
export function onSaveNowAfterQuickSaves(save: () => unknown): () => void {
  const listener = (event: Event) => {
    const work = workOf(event);
    // A turn later every listener of the request has run and handed in its work.
    const done = Promise.resolve()
      .then(() => Promise.allSettled(work))
      .then(() => save());
    detailOf(event)?.waitUntil(done);
  };
  window.addEventListener(saveNowEvent, listener);
  return () => window.removeEventListener(saveNowEvent, listener);
}
