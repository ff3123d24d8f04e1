import { createEffect, createMemo, For, on, onCleanup, Show, splitProps, type JSX } from "solid-js";

import { viewStyle } from "../code/code";
import { orderedRange, textOf, type SelectedLineRange } from "../code/lines";
import { diffHunks, splitRows, type DiffRow } from "./rows";

export interface DiffFile {
  name: string;
  contents: unknown;
}

export interface DiffProps {
  before: DiffFile;
  after: DiffFile;
  diffStyle?: "unified" | "split";
  annotations?: unknown[];
  selectedLines?: SelectedLineRange | null;
  commentedLines?: SelectedLineRange[];
  enableLineSelection?: boolean;
  onLineSelected?: (range: SelectedLineRange | null) => void;
  onLineSelectionEnd?: (range: SelectedLineRange | null) => void;
  onRendered?: () => void;
  [option: string]: unknown;
}

function rowSide(row: DiffRow): "additions" | "deletions" {
  return row.type === "change-deletion" ? "deletions" : "additions";
}

function rowLine(row: DiffRow, side: "additions" | "deletions"): number | undefined {
  return side === "deletions" ? row.oldLine : row.newLine;
}

function inRange(row: DiffRow, range: SelectedLineRange | null | undefined): boolean {
  if (!range) return false;
  const side = range.side ?? "additions";
  const line = rowLine(row, side) ?? (side === "additions" ? row.oldLine : row.newLine);
  if (line === undefined) return false;
  if (range.endSide && range.endSide !== side) return false;
  const { low, high } = orderedRange(range);
  return line >= low && line <= high;
}

/** The change between two versions of a file as a plain line diff, unified or side by side. */
export function Diff(props: DiffProps): JSX.Element {
  const [local] = splitProps(props, [
    "before",
    "after",
    "diffStyle",
    "selectedLines",
    "commentedLines",
    "enableLineSelection",
    "onLineSelected",
    "onLineSelectionEnd",
    "onRendered",
  ]);
  const hunks = createMemo(() => diffHunks(textOf(local.before.contents), textOf(local.after.contents)));
  const style = () => local.diffStyle ?? "unified";

  createEffect(
    on([hunks, style], () => {
      const frame = requestAnimationFrame(() => local.onRendered?.());
      onCleanup(() => cancelAnimationFrame(frame));
    }),
  );

  function choose(row: DiffRow) {
    if (!local.enableLineSelection) return;
    const side = rowSide(row);
    const line = rowLine(row, side);
    if (line === undefined) return;
    const range: SelectedLineRange = { start: line, end: line, side };
    local.onLineSelected?.(range);
    local.onLineSelectionEnd?.(range);
  }

  const Line = (row: DiffRow | undefined, column: "unified" | "deletions" | "additions") => {
    if (!row) return <div data-slot="diff-empty" />;
    const number = column === "deletions" ? row.oldLine : column === "additions" ? row.newLine : undefined;
    const mark = row.type === "change-addition" ? "+" : row.type === "change-deletion" ? "-" : " ";
    return (
      <div
        data-line={rowLine(row, rowSide(row))}
        data-alt-line={row.type === "context" ? row.oldLine : undefined}
        data-line-type={row.type}
        data-selected-line={inRange(row, local.selectedLines) ? "" : undefined}
        data-comment-selected={(local.commentedLines ?? []).some((range) => inRange(row, range)) ? "" : undefined}
      >
        <Show
          when={column === "unified"}
          fallback={
            <span data-column-number onClick={() => choose(row)}>
              {number ?? ""}
            </span>
          }
        >
          <span data-column-number onClick={() => choose(row)}>
            {row.oldLine ?? ""}
          </span>
          <span data-column-number onClick={() => choose(row)}>
            {row.newLine ?? ""}
          </span>
        </Show>
        <span data-slot="diff-mark">{mark}</span>
        <span data-slot="line-content">{row.text}</span>
      </div>
    );
  };

  return (
    <div data-component="diff" data-type={style()} style={viewStyle}>
      <For each={hunks()}>
        {(hunk) => (
          <>
            <Show when={hunk.hiddenBefore > 0}>
              <div data-slot="diff-separator">⋯</div>
            </Show>
            <Show
              when={style() === "split"}
              fallback={
                <div data-code data-slot="diff-rows">
                  <For each={hunk.rows}>{(row) => Line(row, "unified")}</For>
                </div>
              }
            >
              <div data-slot="diff-split">
                <For each={splitRows(hunk.rows)}>
                  {(pair) => (
                    <>
                      {Line(pair.left, "deletions")}
                      {Line(pair.right, "additions")}
                    </>
                  )}
                </For>
              </div>
            </Show>
          </>
        )}
      </For>
    </div>
  );
}
