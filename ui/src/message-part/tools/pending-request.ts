import { createEffect, createSignal, on, onCleanup, type Accessor } from "solid-js";

/** How long a request must wait before its prompt is shown; one answered at once never flashes up. */
export const promptDelayMs = 50;

/** The request once it has matched for `promptDelayMs`, and nothing as soon as it stops matching. */
export function createDelayedRequest<T extends { id: string }>(
  request: Accessor<T | undefined>,
): Accessor<T | undefined> {
  const [shown, setShown] = createSignal<T>();
  createEffect(
    on(
      () => request()?.id,
      (id) => {
        setShown(undefined);
        if (!id) return;
        const timer = setTimeout(() => setShown(() => request()), promptDelayMs);
        onCleanup(() => clearTimeout(timer));
      },
    ),
  );
  return () => (shown() && request()?.id === shown()!.id ? request() : undefined);
}
