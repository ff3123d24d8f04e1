/**
 * Dispatched on the window when the shell is about to close it or to quit: the page gets no
 * `pagehide` then. Listeners save what they hold at once, as on `pagehide`, and hand in through
 * `detail.waitUntil` whatever they still wait for (writes on their way to the shell); the shell
 * goes on once those have settled, or after a short while.
 */
export const saveNowEvent = "velmor:save-now";

export interface SaveNowDetail {
  waitUntil(work: Promise<unknown>): void;
  /**
   * Tells the shell that the save still goes on, between long steps of it: the shell waits on for
   * a while from then. Where the shell asks for no such signs, absent.
   */
  stillSaving?(): void;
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
      stillSaving: detail.stillSaving && (() => detail.stillSaving?.()),
    });
  };
  window.addEventListener(saveNowEvent, listener);
  return () => window.removeEventListener(saveNowEvent, listener);
}

// The slow savers of each request, run together.
const slowSavers = new WeakMap<Event, Array<() => unknown>>();

/**
 * For a save that takes a while (a terminal's long scrollback): `save` runs once what the quick
 * savers of the same request handed in has settled, so the page's small stores are on their way
 * to the shell first, however long this one takes. The slow savers of a request run one after the
 * other in one turn, in the order they listen, so writes they start on their way out are made
 * once for all of them. The shell waits for what `save` gives too. Gives the function that stops
 * listening.
 */
export function onSaveNowAfterQuickSaves(save: (detail: SaveNowDetail | undefined) => unknown): () => void {
  const listener = (event: Event) => {
    const detail = detailOf(event);
    let savers = slowSavers.get(event);
    if (!savers) {
      const all: Array<() => unknown> = [];
      slowSavers.set(event, all);
      savers = all;
      const work = workOf(event);
      // A turn later every listener of the request has run and handed in its work.
      const done = Promise.resolve()
        .then(() => Promise.allSettled(work))
        .then(() =>
          Promise.allSettled(
            all.map((run) => {
              try {
                return run();
              } catch (error) {
                return Promise.reject(error);
              }
            }),
          ),
        );
      detail?.waitUntil(done);
    }
    savers.push(() => save(detail));
  };
  window.addEventListener(saveNowEvent, listener);
  return () => window.removeEventListener(saveNowEvent, listener);
}
