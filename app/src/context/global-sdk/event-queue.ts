// Events of the global stream are gathered and handed on at most once per frame; a burst of updates
// to the same record keeps only its newest state.

export interface ServerEvent {
  type: string;
  properties: Record<string, any>;
}

export interface QueuedEvent {
  name: string;
  payload: ServerEvent;
}

export const flushInterval = 16;

export function coalescingKey(name: string, payload: ServerEvent): string | undefined {
  const properties = payload.properties ?? {};
  switch (payload.type) {
    case "session.status":
      return `session.status:${name}:${properties.sessionID}`;
    case "lsp.updated":
      return `lsp.updated:${name}`;
    case "message.part.updated":
      // A delta adds to what came before it, so it never stands in for an earlier event.
      if (typeof properties.field === "string" && typeof properties.delta === "string") return undefined;
      return `message.part.updated:${name}:${properties.part?.messageID}:${properties.part?.id}`;
    default:
      return undefined;
  }
}

export interface EventQueueOptions {
  deliver: (event: QueuedEvent) => void;
  /** Runs one flush's deliveries together, so the page redraws once. */
  batch: (run: () => void) => void;
  now?: () => number;
}

export function createEventQueue(options: EventQueueOptions) {
  const now = options.now ?? (() => performance.now());
  let queue: Array<QueuedEvent | undefined> = [];
  let positions = new Map<string, number>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lastFlush = -Infinity;

  function flush() {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (queue.length === 0) return;
    const entries = queue;
    queue = [];
    positions = new Map();
    lastFlush = now();
    options.batch(() => {
      for (const entry of entries) {
        if (!entry) continue;
        // A failing delivery costs only its own event; the rest of the flush still arrives.
        try {
          options.deliver(entry);
        } catch (error) {
          console.error("Failed to apply a server event:", error);
        }
      }
    });
  }

  function schedule() {
    if (timer !== undefined) return;
    const wait = Math.max(0, lastFlush + flushInterval - now());
    timer = setTimeout(flush, wait);
  }

  function push(name: string, payload: ServerEvent) {
    const key = coalescingKey(name, payload);
    if (key !== undefined) {
      const older = positions.get(key);
      if (older !== undefined) queue[older] = undefined;
      positions.set(key, queue.length);
    }
    queue.push({ name, payload });
    schedule();
  }

  return { push, flush, pending: () => queue.filter(Boolean).length };
}
