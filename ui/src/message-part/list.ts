/** Element-wise identity of two lists: a memo that uses it passes an unchanged list on untouched. */
export function same<T>(a: readonly T[] | undefined, b: readonly T[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) if (a[index] !== b[index]) return false;
  return true;
}

/** Position of `id` in a list sorted by identifier, or where it would go. */
export function searchById(list: readonly { id: string }[], id: string): { found: boolean; index: number } {
  let low = 0;
  let high = list.length - 1;
  while (low <= high) {
    const middle = (low + high) >>> 1;
    const current = list[middle]!.id;
    if (current === id) return { found: true, index: middle };
    if (current < id) low = middle + 1;
    else high = middle - 1;
  }
  return { found: false, index: low };
}
