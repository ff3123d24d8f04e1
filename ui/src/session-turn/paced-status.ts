import { createEffect, createSignal, on, onCleanup, untrack, type Accessor } from "solid-js";

/** The shortest time a turn's status text stays on screen, so it does not flicker between tools. */
export const statusIntervalMs = 2500;

/**
 * Shows `computed` but changes at most once per `interval`. A change that comes too soon waits for
 * the interval to end and then shows whatever is computed at that moment. An empty status never
 * replaces a shown one by itself.
 */
export function createPacedStatus(
  computed: Accessor<string | undefined>,
  interval = statusIntervalMs,
): Accessor<string | undefined> {
  const [shown, setShown] = createSignal(untrack(computed));
  let changedAt = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const show = (text: string | undefined) => {
    changedAt = Date.now();
    setShown(text);
  };
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  createEffect(
    on(
      computed,
      (next) => {
        if (!next || next === shown()) return;
        const elapsed = Date.now() - changedAt;
        cancel();
        if (elapsed >= interval) return show(next);
        timer = setTimeout(() => {
          timer = undefined;
          show(untrack(computed));
        }, interval - elapsed);
      },
      { defer: true },
    ),
  );
  onCleanup(cancel);
  return shown;
}
