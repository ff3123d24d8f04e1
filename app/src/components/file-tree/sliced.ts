// A value derived from a large input in slices: the work pauses every few milliseconds so the page
// keeps drawing and answering, and a newer input abandons the run for the older one.
import { createComputed, createSignal, on, onCleanup, type Accessor } from "solid-js";
import { sliceMs, yieldToPage } from "../../context/file/slices";

/**
 * Follows `source` with the result of `steps` over it. A run that ends within its first slice sets
 * the value at once, before anything is drawn; a longer one keeps `pending` (or, once there is one,
 * the last value) until it ends.
 */
export function createSliced<S, T>(
  source: Accessor<S>,
  steps: (input: S) => Generator<void, T>,
  pending: T,
): Accessor<T> {
  const [value, setValue] = createSignal<T>(pending, { equals: false });
  let run = 0;
  onCleanup(() => run++);
  createComputed(
    on(source, (input) => {
      const id = ++run;
      const work = steps(input);
      const go = async () => {
        let deadline = performance.now() + sliceMs;
        for (;;) {
          const step = work.next();
          if (step.done) {
            if (id === run) setValue(() => step.value);
            return;
          }
          if (performance.now() < deadline) continue;
          await yieldToPage();
          if (id !== run) return;
          deadline = performance.now() + sliceMs;
        }
      };
      void go();
    }),
  );
  return value;
}
