import type { SelectedLineRange as LibraryLineRange } from "@pierre/diffs";

export type LineSide = "additions" | "deletions";

/** A line range as the code and diff views select and comment on it. */
export interface SelectedLineRange extends LibraryLineRange {
  start: number;
  end: number;
  side?: LineSide;
  endSide?: LineSide;
}

/** Contents that are not text count as an empty file. */
export function textOf(contents: unknown): string {
  return typeof contents === "string" ? contents : "";
}

/** The file's lines: a final line feed ends the last line rather than starting an empty one. */
export function splitLines(text: string): string[] {
  const pieces = text.split("\n");
  if (pieces.length > 1 && pieces[pieces.length - 1] === "") pieces.pop();
  return pieces;
}

/** How many rows a file view draws for the text (at least one). */
export function lineCount(text: string): number {
  let count = 1;
  for (let index = text.indexOf("\n"); index !== -1; index = text.indexOf("\n", index + 1)) count++;
  if (count > 1 && text.endsWith("\n")) count--;
  return count;
}

/** How many rows the viewer draws for the text: one per line, and an empty one after a final line feed. */
export function rowCount(text: string): number {
  let count = 1;
  for (let index = text.indexOf("\n"); index !== -1; index = text.indexOf("\n", index + 1)) count++;
  return count;
}

/** The lowest and highest line of a range, whichever way it was drawn. */
export function orderedRange(range: SelectedLineRange): { low: number; high: number } {
  return { low: Math.min(range.start, range.end), high: Math.max(range.start, range.end) };
}

/** The side a range's end lies on. */
export function endSideOf(range: SelectedLineRange): LineSide {
  return range.endSide ?? range.side ?? "additions";
}

/** What becomes of a selection handed to a view: wait for rows, clear it, or give it over as `range`. */
export type SelectionOutcome =
  { kind: "pending" } | { kind: "clear" } | { kind: "apply"; range: SelectedLineRange | null };

/**
 * A diff selection in the order of the rows it covers. `rowIndex` finds the screen row of a line on a
 * side; a range whose ends have no rows waits while the view has none yet and is dropped otherwise.
 */
export function normalizeDiffSelection(
  range: SelectedLineRange | null | undefined,
  rowIndex: (line: number, side: LineSide) => number | undefined,
  hasRows: boolean,
): SelectionOutcome {
  if (!range) return { kind: "apply", range: null };
  const side = range.side ?? "additions";
  const endSide = range.endSide ?? side;
  const first = rowIndex(range.start, side);
  const last = rowIndex(range.end, endSide);
  if (first === undefined || last === undefined) return hasRows ? { kind: "clear" } : { kind: "pending" };
  if (first <= last) return { kind: "apply", range: withSides(range.start, range.end, side, endSide) };
  return { kind: "apply", range: withSides(range.end, range.start, endSide, side) };
}

function withSides(start: number, end: number, side: LineSide, endSide: LineSide): SelectedLineRange {
  const range: SelectedLineRange = { start, end, side };
  if (endSide !== side) range.endSide = endSide;
  return range;
}

/**
 * A file-view selection: it waits until every line is drawn, is cleared when it leaves the file or its
 * end lines have no rows, and loses sides the view cannot show.
 */
export function normalizeCodeSelection(
  range: SelectedLineRange | null | undefined,
  view: { rendered: boolean; lineCount: number; hasRow: (line: number) => boolean; hasDeletions: boolean },
): SelectionOutcome {
  if (!view.rendered) return { kind: "pending" };
  if (!range) return { kind: "apply", range: null };
  const { low, high } = orderedRange(range);
  if (low < 1 || high > view.lineCount) return { kind: "clear" };
  if (!view.hasRow(range.start) || !view.hasRow(range.end)) return { kind: "clear" };
  if (range.endSide) return { kind: "apply", range: { start: range.start, end: range.end } };
  if (range.side === "deletions" && !view.hasDeletions)
    return { kind: "apply", range: { start: range.start, end: range.end } };
  return { kind: "apply", range };
}

/** A range as a drag between two rows gives it: a diff keeps the sides, a file view orders the lines. */
export function dragRange(
  mode: "diff" | "code",
  from: { line: number; side?: LineSide },
  to: { line: number; side?: LineSide },
): SelectedLineRange {
  if (mode === "code") return { start: Math.min(from.line, to.line), end: Math.max(from.line, to.line) };
  const side = from.side ?? "additions";
  const range: SelectedLineRange = { start: from.line, end: to.line, side };
  if (to.side && to.side !== side) range.endSide = to.side;
  return range;
}
