import { createEffect, For, on, onCleanup, splitProps, type JSX } from "solid-js";

import { orderedRange, splitLines, textOf, type SelectedLineRange } from "./lines";

export interface CodeFile {
  name: string;
  contents: unknown;
  cacheKey?: string;
}

export interface CodeProps {
  file: CodeFile;
  annotations?: unknown[];
  selectedLines?: SelectedLineRange | null;
  commentedLines?: SelectedLineRange[];
  enableLineSelection?: boolean;
  onLineSelected?: (range: SelectedLineRange | null) => void;
  onLineSelectionEnd?: (range: SelectedLineRange | null) => void;
  onRendered?: () => void;
  overflow?: "wrap" | "scroll";
  class?: string;
  classList?: Record<string, boolean | undefined>;
  [option: string]: unknown;
}

export const viewStyle: JSX.CSSProperties = {
  "--diffs-font-family": "var(--font-family-mono)",
  "--diffs-font-size": "var(--font-size-small)",
  "--diffs-line-height": "24px",
  "--diffs-tab-size": "2",
  "--diffs-font-features": "var(--font-family-mono--font-feature-settings)",
  "--diffs-header-font-family": "var(--font-family-sans)",
  "--diffs-gap-block": "0",
  "--diffs-min-number-column-width": "4ch",
};

/** A selection is shown only when both its ends are lines of the file. */
function visibleSelection(range: SelectedLineRange | null | undefined, lineCount: number) {
  if (!range) return undefined;
  const { low, high } = orderedRange(range);
  if (low < 1 || high > lineCount) return undefined;
  return { low, high };
}

/** One file as plain monospaced lines with their numbers. */
export function Code(props: CodeProps): JSX.Element {
  const [local] = splitProps(props, [
    "file",
    "selectedLines",
    "commentedLines",
    "enableLineSelection",
    "onLineSelected",
    "onLineSelectionEnd",
    "onRendered",
    "overflow",
    "class",
    "classList",
  ]);
  const lines = () => splitLines(textOf(local.file.contents));
  const selection = () => visibleSelection(local.selectedLines, lines().length);
  const commented = (line: number) =>
    (local.commentedLines ?? []).some((range) => {
      const { low, high } = orderedRange(range);
      return line >= Math.max(1, low) && line <= high;
    });
  let anchor: number | undefined;

  function choose(line: number, extend: boolean) {
    if (!local.enableLineSelection) return;
    const start = extend && anchor !== undefined ? anchor : line;
    anchor = start;
    const range = { start: Math.min(start, line), end: Math.max(start, line) };
    local.onLineSelected?.(range);
    local.onLineSelectionEnd?.(range);
  }

  createEffect(
    on(lines, () => {
      const frame = requestAnimationFrame(() => local.onRendered?.());
      onCleanup(() => cancelAnimationFrame(frame));
    }),
  );

  return (
    <div data-component="code" class={local.class} classList={local.classList} style={viewStyle}>
      <div data-slot="code-lines" data-overflow={local.overflow ?? "wrap"}>
        <For each={lines()}>
          {(text, index) => {
            const line = () => index() + 1;
            const selected = () => {
              const range = selection();
              return !!range && line() >= range.low && line() <= range.high;
            };
            return (
              <div
                data-line={line()}
                data-line-type="context"
                data-selected-line={selected() ? "" : undefined}
                data-comment-selected={commented(line()) ? "" : undefined}
              >
                <span
                  data-column-number
                  data-selectable={local.enableLineSelection ? "" : undefined}
                  onClick={(event) => choose(line(), event.shiftKey)}
                >
                  {line()}
                </span>
                <span data-slot="line-content">{text}</span>
              </div>
            );
          }}
        </For>
      </div>
    </div>
  );
}
