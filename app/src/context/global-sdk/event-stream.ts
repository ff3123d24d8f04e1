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

  while (!signal.aborted) {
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
      // The connection broke; it is opened again below.
    }
    options.ended?.();
    if (signal.aborted) break;
    failures = healthy ? 1 : failures + 1;
    await sleep(Math.min(retryDelay * 2 ** (failures - 1), maxReconnectDelay), signal);
  }
}
