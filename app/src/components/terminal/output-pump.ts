// Feeds a terminal's output to the emulator in slices of bounded time, so a program that prints
// megabytes keeps the window drawing: the emulator parses synchronously, and one large write would
// hold the page's only thread.

export interface OutputPump {
  push(data: string): void;
  /** Writes everything queued at once (before the screen is saved). */
  drain(): void;
  dispose(): void;
}

const sliceLength = 32 * 1024;
const budgetMs = 12;

export function createOutputPump(write: (data: string) => void, now: () => number = () => performance.now()): OutputPump {
  const queue: string[] = [];
  let head = 0;
  let scheduled: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  function take(): string | undefined {
    if (head >= queue.length) return undefined;
    const next = queue[head];
    if (next.length <= sliceLength) {
      head++;
      return next;
    }
    queue[head] = next.slice(sliceLength);
    return next.slice(0, sliceLength);
  }

  function compact() {
    if (head === 0) return;
    queue.splice(0, head);
    head = 0;
  }

  // Small pieces are joined into one write: each write has a fixed cost besides the parsing.
  function nextBatch(): string | undefined {
    let batch = take();
    if (batch === undefined) return undefined;
    while (batch.length < sliceLength && head < queue.length && queue[head].length + batch.length <= sliceLength) batch += take();
    return batch;
  }

  function run() {
    scheduled = undefined;
    if (disposed) return;
    const start = now();
    let batch: string | undefined;
    while (now() - start < budgetMs && (batch = nextBatch()) !== undefined) write(batch);
    compact();
    if (queue.length > 0) schedule();
  }

  // A timer task, not an animation frame: the page draws between tasks, and frames alone would
  // leave the parser idle for most of each frame.
  function schedule() {
    if (scheduled === undefined && !disposed) scheduled = setTimeout(run, 0);
  }

  return {
    push(data) {
      if (disposed || !data) return;
      queue.push(data);
      schedule();
    },
    drain() {
      let batch: string | undefined;
      while ((batch = nextBatch()) !== undefined) write(batch);
      compact();
    },
    dispose() {
      disposed = true;
      if (scheduled !== undefined) clearTimeout(scheduled);
      queue.length = 0;
      head = 0;
    },
  };
}
