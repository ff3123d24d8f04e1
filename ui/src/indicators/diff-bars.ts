export type BarKind = "added" | "deleted" | "neutral";

function capFor(count: number): number {
  if (count >= 1 && count <= 5) return 1;
  if (count >= 6 && count <= 10) return 2;
  return Infinity;
}

/** The five bars of a change count: added first, then deleted, then neutral. */
export function diffBars(additions: number, deletions: number): BarKind[] {
  const total = additions + deletions;
  let added = 0;
  let deleted = 0;
  if (total > 0 && total < 5) {
    added = additions > 0 ? 1 : 0;
    deleted = deletions > 0 ? 1 : 0;
  } else if (total >= 5) {
    const larger = Math.max(additions, deletions);
    const smaller = Math.min(additions, deletions);
    const ratio = smaller === 0 ? Infinity : larger / smaller;
    const budget = total < 20 || ratio < 4 ? 4 : 5;
    added = additions > 0 ? Math.min(Math.max(1, Math.round((additions / total) * budget)), capFor(additions)) : 0;
    deleted = deletions > 0 ? Math.min(Math.max(1, Math.round((deletions / total) * budget)), capFor(deletions)) : 0;
    // Over budget the larger side gives way, so a non-zero side always keeps its one bar.
    if (added + deleted > budget) {
      if (additions >= deletions) added = budget - deleted;
      else deleted = budget - added;
    }
  }
  const neutral = Math.max(0, 5 - added - deleted);
  return [...Array(added).fill("added"), ...Array(deleted).fill("deleted"), ...Array(neutral).fill("neutral")];
}
