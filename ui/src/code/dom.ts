import type { LineSide, SelectedLineRange } from "./lines";
import { orderedRange } from "./lines";

// Reading the rows the viewer library draws inside its shadow root: `data-line` (line number on the
// row's side), `data-alt-line` (on the other side), `data-line-type`, `data-line-index` ("unified,split").

export const COMMENT_MARK = "data-comment-selected";

export function shadowOf(root: HTMLElement | undefined): ShadowRoot | undefined {
  const host = root?.querySelector("diffs-container");
  return host?.shadowRoot ?? undefined;
}

/** The side a row belongs to: its change type, else the column it sits in. */
export function rowSide(row: Element): LineSide {
  const type = row.getAttribute("data-line-type");
  if (type === "change-deletion") return "deletions";
  if (type === "change-addition" || type === "change-additions") return "additions";
  const column = row.closest("[data-code]");
  return column?.hasAttribute("data-deletions") ? "deletions" : "additions";
}

/** The row's index: the split index in a split view when it carries two, else the first. */
export function rowIndexOf(row: Element, split: boolean): number | undefined {
  const value = row.getAttribute("data-line-index");
  if (!value) return undefined;
  const parts = value.split(",");
  const index = Number(split && parts.length > 1 ? parts[1] : parts[0]);
  return Number.isFinite(index) ? index : undefined;
}

export function isSplit(shadow: ParentNode): boolean {
  return shadow.querySelector("pre[data-diff-type='split'], [data-diffs][data-type='split']") !== null;
}

function rowsOfLine(shadow: ParentNode, line: number): Element[] {
  return [...shadow.querySelectorAll(`[data-line="${line}"], [data-alt-line="${line}"]`)];
}

/** The row showing a line on a side: the first on that side, or one that shows it as its other line. */
export function findRow(shadow: ParentNode, line: number, side: LineSide = "additions"): Element | undefined {
  return rowsOfLine(shadow, line).find(
    (row) => rowSide(row) === side || row.getAttribute("data-alt-line") === String(line),
  );
}

/** The marker row of a range for placing things beside it: the lower of its two end rows on screen. */
export function markerRow(shadow: ParentNode, range: SelectedLineRange): Element | undefined {
  const pick = (line: number, side: LineSide | undefined) => {
    const rows = rowsOfLine(shadow, line);
    if (!side) return rows[0];
    return rows.find((row) => rowSide(row) === side) ?? rows[0];
  };
  const start = pick(range.start, range.side);
  const end = pick(range.end, range.endSide ?? range.side);
  if (start && end) return end.getBoundingClientRect().top >= start.getBoundingClientRect().top ? end : start;
  return start ?? end;
}

export function clearCommentMarks(shadow: ParentNode) {
  for (const element of shadow.querySelectorAll(`[${COMMENT_MARK}]`)) element.removeAttribute(COMMENT_MARK);
}

/** Marks every row between the ranges' end rows in every column, and annotation rows under them. */
export function markDiffComments(shadow: ParentNode, ranges: SelectedLineRange[]) {
  clearCommentMarks(shadow);
  const split = isSplit(shadow);
  const indexOf = (line: number, side: LineSide) => {
    const row = findRow(shadow, line, side);
    return row ? rowIndexOf(row, split) : undefined;
  };
  const mark = (within: (index: number) => boolean) => {
    for (const row of shadow.querySelectorAll("[data-code] [data-line-index]")) {
      const index = rowIndexOf(row, split);
      if (index === undefined || !within(index)) continue;
      row.setAttribute(COMMENT_MARK, "");
      const next = row.nextElementSibling;
      if (row.hasAttribute("data-line") && next?.hasAttribute("data-line-annotation"))
        next.setAttribute(COMMENT_MARK, "");
    }
  };
  for (const range of ranges) {
    const side = range.side ?? "additions";
    const first = indexOf(range.start, side);
    const last = range.start === range.end && !range.endSide ? first : indexOf(range.end, range.endSide ?? side);
    if (first !== undefined && last !== undefined) {
      const low = Math.min(first, last);
      const high = Math.max(first, last);
      mark((index) => index >= low && index <= high);
      continue;
    }
    // An end without a row lies outside the rows a long view draws around the screen: the drawn rows
    // of a range on one side are found by their lines on that side.
    if (range.endSide && range.endSide !== side) continue;
    const { low, high } = orderedRange(range);
    const indices = new Set<number>();
    for (const row of shadow.querySelectorAll("[data-code] [data-line]")) {
      const line = Number(row.getAttribute(rowSide(row) === side ? "data-line" : "data-alt-line"));
      const index = rowIndexOf(row, split);
      if (index !== undefined && line >= low && line <= high) indices.add(index);
    }
    if (indices.size > 0) mark((index) => indices.has(index));
  }
}

/** Marks the rows of a file view whose line lies in one of the ranges. */
export function markCodeComments(shadow: ParentNode, ranges: SelectedLineRange[]) {
  clearCommentMarks(shadow);
  for (const range of ranges) {
    const { low, high } = orderedRange(range);
    for (const row of shadow.querySelectorAll("[data-line]")) {
      const line = Number(row.getAttribute("data-line"));
      if (line >= Math.max(1, low) && line <= high) row.setAttribute(COMMENT_MARK, "");
    }
  }
}

/** The line and side of the row that holds a node (for pointer and text-selection positions). */
export function lineAt(node: Node | null): { line: number; side: LineSide } | undefined {
  let element: Element | null = node instanceof Element ? node : (node?.parentElement ?? null);
  element = element?.closest("[data-line], [data-alt-line]") ?? null;
  if (!element) return undefined;
  const line = Number(element.getAttribute("data-line") ?? element.getAttribute("data-alt-line"));
  if (!Number.isFinite(line) || line < 1) return undefined;
  return { line, side: rowSide(element) };
}
