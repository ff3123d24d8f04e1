// A selection of lines in a file, as the editor and the comments hold it.

export interface LineRange {
  start: number;
  end: number;
  side?: string;
  endSide?: string;
}

export function selectionFromLines(range: { start: number; end: number }) {
  return {
    startLine: Math.min(range.start, range.end),
    endLine: Math.max(range.start, range.end),
    startChar: 0,
    endChar: 0,
  };
}

export function normalizeSelectedLines(range: LineRange): LineRange {
  if (range.start <= range.end) return range;
  const side = range.endSide ?? range.side;
  const endSide = range.side !== side ? range.side : undefined;
  const result: LineRange = { start: range.end, end: range.start };
  if (side !== undefined) result.side = side;
  if (endSide !== undefined) result.endSide = endSide;
  return result;
}
