// The store's lists stay sorted by identifier (ordinal text order) so every lookup is logarithmic.

export interface SearchResult {
  found: boolean;
  index: number;
}

function search<T>(array: readonly T[], key: string, keyOf: (item: T) => string): SearchResult {
  let low = 0;
  let high = array.length - 1;
  while (low <= high) {
    const middle = Math.floor((low + high) / 2);
    const current = keyOf(array[middle]);
    if (current === key) return { found: true, index: middle };
    if (current < key) low = middle + 1;
    else high = middle - 1;
  }
  return { found: false, index: low };
}

/** Inserts before any equal keys; changes the array in place and returns it. */
function insert<T>(array: T[], item: T, keyOf: (item: T) => string): T[] {
  const key = keyOf(item);
  let low = 0;
  let high = array.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (keyOf(array[middle]) < key) low = middle + 1;
    else high = middle;
  }
  array.splice(low, 0, item);
  return array;
}

export const Binary = { search, insert };
