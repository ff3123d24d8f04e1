import type { ServerEvent } from "./event-queue";

export const reconnectDelay = 3000;
export const maxReconnectDelay = 30_000;
export const yieldInterval = 8;

export interface StreamNotice {
  id?: string;
  retry?: number;
}

/** One connection: the client's event-stream call, made to give up after a single failure. */
export type OpenStream = (options: {
  signal: AbortSignal;
  lastEventId?: string;
  onSseEvent: (notice: StreamNotice) => void;
  onSseError: (error: unknown) => void;
}) => { stream: AsyncIterable<unknown> } | Promise<{ stream: AsyncIterable<unknown> }>;

export interface EventStreamOptions {
  open: OpenStream;
  signal: AbortSignal;
  push: (name: string, payload: ServerEvent) => void;
  /** Called when a connection stands after the stream was lost or could not be opened at first. */
  reconnected?: () => void;
  /** Called whenever a connection ends, so what is pending can be delivered. */
  ended?: () => void;
  /**
   * Subscribes to word that the server answers again (the shell started the engine anew); gives the
   * function that unsubscribes. Such word ends the wait before the next connection.
   */
  serverBack?: (notice: () => void) => () => void;
  now?: () => number;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
}

function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    }
    signal.addEventListener("abort", done);
  });
}

function isGlobalEvent(item: unknown): item is { directory?: string; payload: ServerEvent } {
  if (!item || typeof item !== "object") return false;
  const payload = (item as { payload?: unknown }).payload;
  return !!payload && typeof payload === "object" && typeof (payload as { type?: unknown }).type === "string";
}

/**
 * Reads the global event stream until the signal aborts. A lost or ended stream is opened again
 * after 3 s, doubling up to 30 s; the wait starts over once a connection has delivered anything.
 * Word that the server is back opens it at once: during the wait, or, when it comes while a
 * connection is open or being opened, as soon as that connection ends.
 */
export async function runEventStream(options: EventStreamOptions): Promise<void> {
  const now = options.now ?? (() => performance.now());
  const sleep = options.sleep ?? abortableSleep;
  const { signal } = options;
  let lastEventId: string | undefined;
  let retryDelay = reconnectDelay;
  let failures = 0;
  let warnedMalformed = false;
  let lastYield = now();
  // Set by word that the server is back; the wait under way, if any, ends at once.
  let back = false;
  let endWait: (() => void) | undefined;
  const stopListening = options.serverBack?.(() => {
    back = true;
    endWait?.();
  });

  try {
    while (!signal.aborted) {
      back = false;
      const healthy = await readOnce();
      options.ended?.();
      if (signal.aborted) break;
      failures = healthy ? 1 : failures + 1;
      // A connection that failed before the server was back must not make the next one wait.
      if (back) continue;
      await waitOrWake(Math.min(retryDelay * 2 ** (failures - 1), maxReconnectDelay));
    }
  } finally {
    stopListening?.();
  }

  async function waitOrWake(ms: number) {
    const wait = new AbortController();
    const stop = () => wait.abort();
    endWait = stop;
    signal.addEventListener("abort", stop);
    try {
      if (!signal.aborted) await sleep(ms, wait.signal);
    } finally {
      endWait = undefined;
      signal.removeEventListener("abort", stop);
    }
  }

  /** One connection, read to its end; whether it delivered anything. */
  async function readOnce(): Promise<boolean> {
    let healthy = false;
    const opened = options.open({
      signal,
      lastEventId,
      onSseEvent: (notice) => {
        if (notice.id) lastEventId = notice.id;
        if (notice.retry) retryDelay = notice.retry;
        if (healthy) return;
        healthy = true;
        // A server that was down at start, or a stream that was lost, may have missed events.
        if (failures > 0) options.reconnected?.();
      },
      onSseError: () => undefined,
    });
    try {
      const { stream } = await opened;
      for await (const item of stream) {
        if (isGlobalEvent(item)) options.push(item.directory ?? "global", item.payload);
        else if (!warnedMalformed) {
          warnedMalformed = true;
          console.warn("Skipped a malformed server event:", item);
        }
        if (now() - lastYield >= yieldInterval) {
          await new Promise((resolve) => setTimeout(resolve, 0));
          lastYield = now();
        }
      }
    } catch {
      // The connection broke; the caller opens it again.
    }
    return healthy;
  }
}
