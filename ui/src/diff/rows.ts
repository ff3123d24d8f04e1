import { structuredPatch } from "diff";

export type DiffLineType = "context" | "change-addition" | "change-deletion";

export interface DiffRow {
  type: DiffLineType;
  /** Line number in the old file (context and deletions). */
  oldLine?: number;
  /** Line number in the new file (context and additions). */
  newLine?: number;
  text: string;
}

export interface DiffHunk {
  /** Unchanged lines skipped before this hunk. */
  hiddenBefore: number;
  rows: DiffRow[];
}

export interface SplitRow {
  left?: DiffRow;
  right?: DiffRow;
}

/** The unified line diff of two texts, as hunks with `context` unchanged lines around each change. */
export function diffHunks(before: string, after: string, context = 3): DiffHunk[] {
  if (before === after) return [];
  const patch = structuredPatch("before", "after", before, after, undefined, undefined, { context });
  let oldNext = 1;
  return patch.hunks.map((hunk) => {
    // A side without lines in this hunk gives the position its lines would take.
    let oldLine = Math.max(hunk.oldStart, 1);
    let newLine = Math.max(hunk.newStart, 1);
    const hiddenBefore = Math.max(0, oldLine - oldNext);
    const rows: DiffRow[] = [];
    for (const line of hunk.lines) {
      const mark = line[0];
      const text = line.slice(1);
      if (mark === "-") rows.push({ type: "change-deletion", oldLine: oldLine++, text });
      else if (mark === "+") rows.push({ type: "change-addition", newLine: newLine++, text });
      else if (mark === " ") rows.push({ type: "context", oldLine: oldLine++, newLine: newLine++, text });
      // "\ No newline at end of file" marks carry no line of their own.
    }
    oldNext = oldLine;
    return { hiddenBefore, rows };
  });
}

/** Pairs each run of deletions with the run of additions that follows it, for a side-by-side view. */
export function splitRows(rows: DiffRow[]): SplitRow[] {
  const result: SplitRow[] = [];
  let index = 0;
  while (index < rows.length) {
    const row = rows[index];
    if (row.type === "context") {
      result.push({ left: row, right: row });
      index++;
      continue;
    }
    const deletions: DiffRow[] = [];
    const additions: DiffRow[] = [];
    while (index < rows.length && rows[index].type === "change-deletion") deletions.push(rows[index++]);
    while (index < rows.length && rows[index].type === "change-addition") additions.push(rows[index++]);
    for (let pair = 0; pair < Math.max(deletions.length, additions.length); pair++) {
      result.push({ left: deletions[pair], right: additions[pair] });
    }
  }
  return result;
}
