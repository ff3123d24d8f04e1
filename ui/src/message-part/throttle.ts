import { createSignal, on, createEffect, onCleanup, type Accessor } from "solid-js";

export const streamedTextIntervalMs = 100;

/**
 * Follows `source` at most once per `interval`; the newest value always arrives. Streamed text goes
 * through this so each part re-renders its Markdown at most ten times a second, however fast tokens come.
 */
export function createThrottledValue(source: Accessor<string>, interval = streamedTextIntervalMs): Accessor<string> {
  const [value, setValue] = createSignal(source());
  let last = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const emit = (next: string) => {
    timer = undefined;
    last = Date.now();
    setValue(() => next);
  };

  createEffect(
    on(
      source,
      (next) => {
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
        const elapsed = Date.now() - last;
        if (elapsed >= interval) emit(next);
        else timer = setTimeout(() => emit(next), interval - elapsed);
      },
      { defer: true },
    ),
  );
  onCleanup(() => {
    if (timer !== undefined) clearTimeout(timer);
  });
  return value;
}
