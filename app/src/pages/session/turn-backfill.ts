// Long sessions show their newest turns first and add older ones, twenty at a time, when the page
// is idle, keeping what the user sees in place. While the user scrolls the list no step runs: each
// one renders twenty turns in a frame the scroll needs. A step's Markdown is converted before its
// turns are built (the next step's while this one is drawn), so each turn is laid out once, with its
// HTML, rather than first as written and again when its conversion comes back.
import { createEffect, on, onCleanup, type Accessor } from "solid-js";
import { isUserScroll } from "./scroll-gesture";
import { turnWindow } from "./session-model";

/** How long, and for how many frames, the list must stay still after a scroll before the next step. */
export const scrollQuietMs = 200;
export const scrollQuietFrames = 3;

type IdleWindow = Window & {
  requestIdleCallback?: (run: () => void) => number;
  cancelIdleCallback?: (handle: number) => void;
};

export interface TurnBackfillOptions {
  turnStart: Accessor<number>;
  setTurnStart: (value: number) => void;
  scroller: Accessor<HTMLElement | undefined>;
  /** When the user last turned the wheel, touched, pressed the list or pressed a key that scrolls it (`Date.now()`). */
  gestureAt: Accessor<number>;
  /** Converts the Markdown of the turns from `from` up to `to` (not included) ahead of their building. */
  prepare?: (from: number, to: number) => Promise<void>;
}

export function createTurnBackfill(options: TurnBackfillOptions) {
  let handle: { cancel: () => void } | undefined;
  let frame: number | undefined;
  let scrolledAt = -Infinity;
  // A scroll by the user since the step was scheduled or the held step last looked.
  let scrolled = false;
  // The turns whose Markdown is being converted, or was, for the step that adds them.
  let prepared: { from: number; to: number; done: boolean } | undefined;

  // The user's scroll follows one of their gestures and moves the view against the newest turn. A
  // step's own correction keeps the distance from the bottom as it was, a jump to the bottom (the
  // newest turn shown on opening) is the page's, and so is a position the list is put at by a layout
  // while its turns are replaced (it may sit at its top until the frame moves it to its foot): none
  // of them counts.
  createEffect(
    on(options.scroller, (element) => {
      if (!element) return;
      const fromBottom = () => element.scrollHeight - element.scrollTop;
      let seen = fromBottom();
      const onScroll = () => {
        const now = fromBottom();
        if (
          Math.abs(now - seen) > 1 &&
          now - element.clientHeight > 1 &&
          isUserScroll(options.gestureAt(), Date.now())
        ) {
          scrolledAt = performance.now();
          scrolled = true;
        }
        seen = now;
      };
      element.addEventListener("scroll", onScroll, { passive: true });
      onCleanup(() => element.removeEventListener("scroll", onScroll));
    }),
  );

  // Without idle callbacks (WebKitGTK has none) a step runs in a task after the next frame: a 0 ms
  // timer alone runs before it, so a session just opened would draw every turn it holds before its
  // newest ones showed, and the steps would follow one another without a frame between them.
  function later(run: () => void) {
    const view = window as IdleWindow;
    if (view.requestIdleCallback) {
      const id = view.requestIdleCallback(run);
      return { cancel: () => view.cancelIdleCallback?.(id) };
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(run, 0)));
    return {
      cancel: () => {
        cancelAnimationFrame(frame);
        clearTimeout(timer);
      },
    };
  }

  // Looks at each frame until the list has been still for some frames and some time: where frames
  // come slower than the quiet time, time alone would let a step in between two scroll events.
  function hold() {
    let still = 0;
    let id = 0;
    const look = () => {
      if (scrolled) still = 0;
      else still++;
      scrolled = false;
      if (still >= scrollQuietFrames && performance.now() - scrolledAt >= scrollQuietMs) {
        handle = undefined;
        return schedule();
      }
      id = requestAnimationFrame(look);
    };
    scrolled = false;
    id = requestAnimationFrame(look);
    handle = { cancel: () => cancelAnimationFrame(id) };
  }

  // Whether the turns from `from` to `to` are ready to be built. If not, their conversion is started
  // (unless it runs already) and schedules the step again once it is done.
  function ready(from: number, to: number) {
    if (!options.prepare) return true;
    if (prepared && prepared.from === from && prepared.to === to) return prepared.done;
    const current = { from, to, done: false };
    prepared = current;
    const done = () => {
      current.done = true;
      if (prepared === current) schedule();
    };
    options.prepare(from, to).then(done, done);
    return false;
  }

  function step() {
    handle = undefined;
    if (scrolled || performance.now() - scrolledAt < scrollQuietMs) return hold();
    const start = options.turnStart();
    const next = Math.max(0, start - turnWindow);
    if (!ready(next, start)) return;
    const element = options.scroller();
    // Steps that land before the next frame share the first one's note, so no growth is lost. The
    // growth moves the list from where it is then, so a scroll made in the same frame stays (the web
    // view has no scroll anchoring, `overflow-anchor`, that would have moved it already).
    if (element && frame === undefined) {
      const height = element.scrollHeight;
      frame = requestAnimationFrame(() => {
        frame = undefined;
        element.scrollTop += element.scrollHeight - height;
      });
    }
    options.setTurnStart(next);
    if (next > 0) ready(Math.max(0, next - turnWindow), next);
    schedule();
  }

  function schedule() {
    if (handle || options.turnStart() <= 0) return;
    scrolled = false;
    handle = later(step);
  }

  function cancel() {
    handle?.cancel();
    handle = undefined;
    prepared = undefined;
  }

  onCleanup(() => {
    cancel();
    if (frame !== undefined) cancelAnimationFrame(frame);
  });

  return { schedule, cancel };
}
