import { createSignal, Show, type Component, type JSX } from "solid-js";

/** A page component made with `lazy()`: its code is fetched by `preload`. */
export type LazyPage = Component<object> & { preload: () => Promise<unknown> };

/**
 * Shows `fallback` until a lazily loaded page's code has arrived, then the page. Unlike a Suspense
 * boundary around the page, it never takes the page out of the document again: a part that loads
 * later (a code view, a preview, a resource) waits in its own place, and the rest of the page, its
 * nodes and their state (a focused field, a drag in progress) stay as they are.
 */
export function LazyPageBoundary(props: { page: LazyPage; fallback?: JSX.Element }): JSX.Element {
  const [loaded, setLoaded] = createSignal(false);
  // A failed load shows the page as well: the lazy component then throws to the error boundary.
  const settle = () => setLoaded(true);
  void props.page.preload().then(settle, settle);
  const Page = props.page;
  return (
    <Show when={loaded()} fallback={props.fallback}>
      <Page />
    </Show>
  );
}
