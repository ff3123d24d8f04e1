import { createEffect, on, onCleanup, type Accessor } from "solid-js";

import { shadowOf } from "./dom";
import type { SelectedLineRange } from "./lines";
import { onRowsChanged } from "./window";

/**
 * Keeps a view's comment marks on its rows: put again in the frame after each render or change of
 * the ranges, and, in a windowed view, on the rows that scrolling brings in (then `rowsChanged`
 * follows). Call in the view's component.
 */
export function createCommentMarks(options: {
  root: () => HTMLElement | undefined;
  renders: Accessor<number>;
  windowed: Accessor<boolean>;
  ranges: () => SelectedLineRange[] | undefined;
  mark: (shadow: ShadowRoot, ranges: SelectedLineRange[]) => void;
  rowsChanged?: () => void;
}) {
  let frame: number | undefined;
  onCleanup(() => {
    if (frame !== undefined) cancelAnimationFrame(frame);
  });

  createEffect(
    on([options.renders, options.ranges], ([, ranges]) => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = undefined;
        const shadow = shadowOf(options.root());
        if (shadow) options.mark(shadow, ranges ?? []);
      });
    }),
  );

  createEffect(
    on([options.renders, options.windowed], ([, isWindowed]) => {
      const shadow = shadowOf(options.root());
      if (!isWindowed || !shadow) return;
      onCleanup(
        onRowsChanged(shadow, () => {
          options.mark(shadow, options.ranges() ?? []);
          options.rowsChanged?.();
        }),
      );
    }),
  );
}
