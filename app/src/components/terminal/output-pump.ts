// Feeds a terminal's output to the emulator in slices of bounded time. Everything that arrived since
// the last slice is joined into one write: each write has a fixed cost, and a fast program sends
// thousands of socket messages a second. The emulator parses synchronously and draws in its own
// animation-frame callback, so between two slices the page is free to draw and to take input; a
// slice is at most `budgetMs` of parsing, which keeps a frame (a slice, then the drawing) short.
// Slices follow one another as tasks, not frames: when the page draws few frames a second (a busy
// machine, a software compositor) the output still moves at the speed of the parser.

export interface OutputPumpOptions {
  /** Parsing time one slice may spend, in milliseconds. */
  budgetMs?: number;
  now?: () => number;
  /** Runs a callback in a task of its own, after what is already queued; returns a way to cancel it. */
  requestRun?: (run: () => void) => () => void;
}

export interface OutputPump {
  push(data: string): void;
  /** Writes everything queued at once (before the screen is saved). */
  drain(): void;
  dispose(): void;
}

// A slice and the emulator's drawing after it should stay under 50 ms, a pause a person notices.
const defaultBudgetMs = 24;
// The first slice, until the emulator's speed on this machine is known.
const firstSliceLength = 64 * 1024;
const minSliceLength = 4 * 1024;
const maxSliceLength = 4 * 1024 * 1024;

// A message to a channel of our own: a task without the 4 ms that nested timers are held back.
function defaultRequestRun(run: () => void): () => void {
  if (typeof MessageChannel === "undefined") {
    const timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  }
  const channel = new MessageChannel();
  let cancelled = false;
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (!cancelled) run();
  };
  channel.port2.postMessage(null);
  return () => {
    cancelled = true;
    channel.port1.close();
  };
}

/** The length of a text's first `length` code units, shortened so a surrogate pair stays whole. */
export function cutPoint(text: string, length: number): number {
  if (length >= text.length) return text.length;
  const code = text.charCodeAt(length - 1);
  return code >= 0xd800 && code <= 0xdbff ? length - 1 : length;
}

export function createOutputPump(write: (data: string) => void, options: OutputPumpOptions = {}): OutputPump {
  const budgetMs = options.budgetMs ?? defaultBudgetMs;
  const now = options.now ?? (() => performance.now());
  const requestRun = options.requestRun ?? defaultRequestRun;
  let queue: string[] = [];
  let queued = 0;
  let cancel: (() => void) | undefined;
  let disposed = false;
  // Code units the emulator parses per millisecond, learnt from the writes so far.
  let speed: number | undefined;

  // Takes up to `length` code units off the front of the queue as one text.
  function take(length: number): string {
    if (queue.length === 1 && queue[0].length <= length) {
      const all = queue[0];
      queue = [];
      queued = 0;
      return all;
    }
    const parts: string[] = [];
    let taken = 0;
    let used = 0;
    while (used < queue.length && taken < length) {
      const piece = queue[used];
      const room = length - taken;
      if (piece.length <= room) {
        parts.push(piece);
        taken += piece.length;
        used++;
        continue;
      }
      // A cut that would split a surrogate pair takes one code unit less; the first piece of a
      // write always gives at least one character.
      const cut = cutPoint(piece, room) || (taken === 0 ? cutPoint(piece, 2) : 0);
      if (cut === 0) break;
      parts.push(piece.slice(0, cut));
      queue[used] = piece.slice(cut);
      taken += cut;
      break;
    }
    queue = used === 0 ? queue : queue.slice(used);
    queued -= taken;
    return parts.length === 1 ? parts[0] : parts.join("");
  }

  function writeTimed(data: string) {
    const start = now();
    write(data);
    const spent = now() - start;
    // Small writes say little about speed; a zero duration says nothing.
    if (data.length >= minSliceLength && spent > 0) {
      const measured = data.length / spent;
      speed = speed === undefined ? measured : speed * 0.5 + measured * 0.5;
    }
  }

  function sliceFor(remainingMs: number): number {
    if (speed === undefined) return firstSliceLength;
    return Math.min(maxSliceLength, Math.max(minSliceLength, Math.floor(speed * remainingMs)));
  }

  function slice() {
    cancel = undefined;
    if (disposed) return;
    const start = now();
    while (queued > 0) {
      const remaining = budgetMs - (now() - start);
      if (remaining <= 0) break;
      writeTimed(take(sliceFor(remaining)));
    }
    if (queued > 0) schedule();
  }

  function schedule() {
    if (cancel === undefined && !disposed) cancel = requestRun(slice);
  }

  return {
    push(data) {
      if (disposed || !data) return;
      queue.push(data);
      queued += data.length;
      schedule();
    },
    drain() {
      if (queued > 0) write(take(queued));
    },
    dispose() {
      disposed = true;
      cancel?.();
      cancel = undefined;
      queue = [];
      queued = 0;
    },
  };
}
