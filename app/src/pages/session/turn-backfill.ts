// Long sessions show their newest turns first and add older ones, twenty at a time, when the page
// is idle, keeping what the user sees in place.
import { onCleanup, type Accessor } from "solid-js";
import { turnWindow } from "./session-model";

type IdleWindow = Window & { requestIdleCallback?: (run: () => void) => number; cancelIdleCallback?: (handle: number) => void };

export interface TurnBackfillOptions {
  turnStart: Accessor<number>;
  setTurnStart: (value: number) => void;
  scroller: Accessor<HTMLElement | undefined>;
}

export function createTurnBackfill(options: TurnBackfillOptions) {
  let handle: { cancel: () => void } | undefined;
  let frame: number | undefined;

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

  function step() {
    handle = undefined;
    const next = Math.max(0, options.turnStart() - turnWindow);
    const element = options.scroller();
    // Steps that land before the next frame share the first one's note, so no growth is lost.
    if (element && frame === undefined) {
      const top = element.scrollTop;
      const height = element.scrollHeight;
      frame = requestAnimationFrame(() => {
        frame = undefined;
        element.scrollTop = top + (element.scrollHeight - height);
      });
    }
    options.setTurnStart(next);
    schedule();
  }

  function schedule() {
    if (handle || options.turnStart() <= 0) return;
    handle = later(step);
  }

  function cancel() {
    handle?.cancel();
    handle = undefined;
  }

  onCleanup(() => {
    cancel();
    if (frame !== undefined) cancelAnimationFrame(frame);
  });

  return { schedule, cancel };
}
