import { orderedRange, textOf, type LineSide, type SelectedLineRange } from "../code/lines";

/** One changed file of a session as the review panel lists it. */
export interface ReviewDiff {
  file: string;
  before?: unknown;
  after?: unknown;
  additions?: number;
  deletions?: number;
  [field: string]: unknown;
}

/** A comment on a line range of a changed file. */
export interface ReviewComment {
  id: string;
  file: string;
  selection: SelectedLineRange;
  comment: string;
  time?: number;
}

export interface CommentRef {
  file: string;
  id: string;
}

export interface LineCommentInput {
  file: string;
  selection: SelectedLineRange;
  comment: string;
  preview?: string;
}

/** Up to ten changed files start open; more start closed. */
export const OPEN_ALL_LIMIT = 10;

export function initialOpen(diffs: ReviewDiff[]): string[] {
  return diffs.length <= OPEN_ALL_LIMIT ? diffs.map((diff) => diff.file) : [];
}

/** "line 5", or "lines 3-7" whichever way the range was drawn. */
export function selectionLabel(range: SelectedLineRange): string {
  const { low, high } = orderedRange(range);
  return low === high ? `line ${low}` : `lines ${low}-${high}`;
}

export function selectionSide(range: SelectedLineRange): LineSide {
  return range.endSide ?? range.side ?? "additions";
}

/** The first two selected lines of the side the range ends on, for showing the comment elsewhere. */
export function selectionPreview(
  diff: Pick<ReviewDiff, "before" | "after">,
  range: SelectedLineRange,
): string | undefined {
  const text = textOf(selectionSide(range) === "deletions" ? diff.before : diff.after);
  if (!text) return undefined;
  const { low, high } = orderedRange(range);
  const lines = text.split("\n").slice(Math.max(1, low) - 1, high);
  if (lines.length === 0) return undefined;
  return lines.slice(0, 2).join("\n");
}

/** How a changed file is marked: created, removed, or counted. */
export function changeKind(diff: Pick<ReviewDiff, "before" | "after">): "added" | "removed" | "changed" {
  const before = textOf(diff.before);
  const after = textOf(diff.after);
  if (!before && after) return "added";
  if (before && !after) return "removed";
  return "changed";
}

/** Where a comment button sits: centred on its row, measured from the top of the diff wrapper. */
export function anchorTop(row: { top: number; height: number }, wrapperTop: number): number {
  return row.top - wrapperTop + Math.max(0, (row.height - 20) / 2);
}

/** The directory part of a path with its final "/", or nothing for a bare name. */
export function splitPath(path: string): { directory?: string; name: string } {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return { name: path };
  return { directory: path.slice(0, cut + 1), name: path.slice(cut + 1) };
}
