/** A line range as the code and diff views select and comment on it. */
export interface SelectedLineRange {
  start: number;
  end: number;
  side?: "additions" | "deletions";
  endSide?: "additions" | "deletions";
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

/** The lowest and highest line of a range, whichever way it was drawn. */
export function orderedRange(range: SelectedLineRange): { low: number; high: number } {
  return { low: Math.min(range.start, range.end), high: Math.max(range.start, range.end) };
}
