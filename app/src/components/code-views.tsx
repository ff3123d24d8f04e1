import type { CodeProps } from "@velmor/ui/src/code/code";
import { CodePlaceholder } from "@velmor/ui/src/code/placeholder";
import type { DiffProps } from "@velmor/ui/src/diff/diff";
import { lazy, Suspense, type Component } from "solid-js";

// The code and diff views (with their highlighter) load when a page first shows one; until then only
// that view's place is empty (a code view's as tall as its rows), the page around it stays.
const LazyCode = lazy(() => import("@velmor/ui/src/code/code").then((module) => ({ default: module.Code })));
const LazyDiff = lazy(() => import("@velmor/ui/src/diff/diff").then((module) => ({ default: module.Diff })));

export const Code: Component<CodeProps> = (props) => (
  <Suspense fallback={<CodePlaceholder file={props.file} class={props.class} />}>
    <LazyCode {...props} />
  </Suspense>
);

export const Diff: Component<DiffProps> = (props) => (
  <Suspense>
    <LazyDiff {...props} />
  </Suspense>
);

/** Starts loading the code and diff views. */
export function preloadCodeViews() {
  void LazyCode.preload();
  void LazyDiff.preload();
}
