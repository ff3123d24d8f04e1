// What the page holds of an opened file's content, and the least-recently-used bound on it.

export interface FileContent {
  type: "text" | "binary";
  content: string;
  diff?: string;
  patch?: { hunks: Array<{ lines: string[] }> };
  encoding?: string;
  mimeType?: string;
}

export function approxBytes(content: FileContent): number {
  const lines =
    content.patch?.hunks?.reduce((sum, hunk) => sum + hunk.lines.reduce((n, line) => n + line.length, 0), 0) ?? 0;
  return 2 * ((content.content?.length ?? 0) + (content.diff?.length ?? 0) + lines);
}

export const contentLimits = { entries: 40, bytes: 20 * 1024 * 1024 };

/** Least recently used first; sizes only. */
export class ContentCache {
  readonly sizes = new Map<string, number>();

  touch(path: string, bytes: number) {
    this.sizes.delete(path);
    this.sizes.set(path, bytes);
  }

  total() {
    let sum = 0;
    for (const size of this.sizes.values()) sum += size;
    return sum;
  }

  /** Removes least used paths beyond the limits, keeping `keep`; returns the removed paths. */
  evict(keep: Set<string>, limits = contentLimits): string[] {
    const removed: string[] = [];
    while (this.sizes.size > limits.entries || this.total() > limits.bytes) {
      const oldest = this.sizes.keys().next().value as string;
      if (keep.has(oldest)) {
        const size = this.sizes.get(oldest)!;
        this.touch(oldest, size);
        if (this.sizes.size <= keep.size) break;
        continue;
      }
      this.sizes.delete(oldest);
      removed.push(oldest);
    }
    return removed;
  }

  clear() {
    this.sizes.clear();
  }
}
