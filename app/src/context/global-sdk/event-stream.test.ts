import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRoot } from "solid-js";
import { createFernwickClient } from "../../sdk/client";
import { createEventQueue, type QueuedEvent, type ServerEvent } from "./event-queue";
import { runEventStream, type OpenStream } from "./event-stream";
import { createIsolatedEmitter } from "./isolated-emitter";

const part = (id: string, text: string): ServerEvent => ({
  type: "message.part.updated",
  properties: { part: { id, messageID: "msg_1", text } },
});
const status = (sessionID: string, type: string): ServerEvent => ({
  type: "session.status",
  properties: { sessionID, status: { type } },
});
const other = (n: number): ServerEvent => ({ type: "todo.updated", properties: { n } });

describe("event queue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const delivered: QueuedEvent[][] = [];
    let current: QueuedEvent[] = [];
    const queue = createEventQueue({
      deliver: (event) => current.push(event),
      batch: (run) => {
        current = [];
        run();
        delivered.push(current);
      },
      now: () => Date.now(),
    });
    return { queue, delivered };
  }

  it.each([
    {
      name: "three updates of one part become the last, at its latest position",
      events: [
        ["/a", part("prt_1", "a")],
        ["/a", other(1)],
        ["/a", part("prt_1", "ab")],
        ["/a", part("prt_1", "abc")],
        ["/a", other(2)],
      ],
      expected: [
        ["/a", other(1)],
        ["/a", part("prt_1", "abc")],
        ["/a", other(2)],
      ],
    },
    {
      name: "one session id in two folders is kept twice",
      events: [
        ["/a", status("ses_1", "busy")],
        ["/b", status("ses_1", "busy")],
        ["/a", status("ses_1", "idle")],
      ],
      expected: [
        ["/b", status("ses_1", "busy")],
        ["/a", status("ses_1", "idle")],
      ],
    },
    {
      name: "other events are all kept in order",
      events: [
        ["global", other(1)],
        ["global", other(1)],
      ],
      expected: [
        ["global", other(1)],
        ["global", other(1)],
      ],
    },
    {
      name: "language-server updates of a folder coalesce",
      events: [
        ["/a", { type: "lsp.updated", properties: {} }],
        ["/a", { type: "lsp.updated", properties: {} }],
      ],
      expected: [["/a", { type: "lsp.updated", properties: {} }]],
    },
  ] as Array<{ name: string; events: [string, ServerEvent][]; expected: [string, ServerEvent][] }>)(
    "$name",
    async ({ events, expected }) => {
      const { queue, delivered } = setup();
      for (const [name, payload] of events) queue.push(name, payload);
      expect(delivered).toEqual([]);
      await vi.advanceTimersByTimeAsync(16);
      expect(delivered).toEqual([expected.map(([name, payload]) => ({ name, payload }))]);
    },
  );

  it("delivers at most once per 16 ms", async () => {
    const { queue, delivered } = setup();
    queue.push("g", other(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(delivered).toHaveLength(1); // first flush at once: no earlier flush to wait for
    queue.push("g", other(2));
    await vi.advanceTimersByTimeAsync(10);
    queue.push("g", other(3));
    expect(delivered).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(6);
    expect(delivered).toHaveLength(2);
    expect(delivered[1].map((e) => e.payload)).toEqual([other(2), other(3)]);
  });

  it("a failing delivery costs only its own event", async () => {
    const seen: number[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const queue = createEventQueue({
      deliver: (event) => {
        if (event.payload.properties.n === 2) throw new Error("subscriber broke");
        seen.push(event.payload.properties.n);
      },
      batch: (run) => run(),
    });
    queue.push("g", other(1));
    queue.push("g", other(2));
    queue.push("g", other(3));
    queue.flush();
    queue.push("g", other(4));
    queue.flush();
    expect(seen).toEqual([1, 3, 4]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("a subscriber that throws leaves the others and the rest of the flush untouched", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const emitter = createRoot(() => createIsolatedEmitter<Record<string, ServerEvent>>());
    const seen: string[] = [];
    emitter.listen(({ name, details }) => seen.push(`first ${name} ${details.properties.n}`));
    emitter.listen(({ details }) => {
      if (details.properties.n === 1) throw new Error("listener broke");
      seen.push(`broken ${details.properties.n}`);
    });
    emitter.on("/a", (details) => {
      if (details.properties.n === 2) throw new Error("folder handler broke");
      seen.push(`folder ${details.properties.n}`);
    });
    emitter.listen(({ details }) => seen.push(`last ${details.properties.n}`));
    const queue = createEventQueue({
      deliver: (event) => emitter.emit(event.name, event.payload),
      batch: (run) => run(),
    });
    queue.push("/a", other(1));
    queue.push("/a", other(2));
    queue.flush();
    expect(seen).toEqual(["first /a 1", "last 1", "folder 1", "first /a 2", "broken 2", "last 2"]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});

/** `back`: word that the server is back comes while this connection is open or being opened. */
type Script = Array<{ fail?: boolean; items?: unknown[]; end?: "normal" | "break"; back?: boolean }>;

function scriptedServer(script: Script) {
  const opened: number[] = [];
  const notices = new Set<() => void>();
  const serverBack = (notice: () => void) => {
    notices.add(notice);
    return () => void notices.delete(notice);
  };
  const sayBack = () => notices.forEach((notice) => notice());
  let index = 0;
  const open: OpenStream = ({ onSseEvent, onSseError }) => {
    const step = script[Math.min(index++, script.length - 1)];
    opened.push(Date.now());
    async function* stream() {
      if (step.fail) {
        if (step.back) sayBack();
        onSseError(new Error("refused"));
        return;
      }
      for (const item of step.items ?? []) {
        onSseEvent({ id: "1" });
        yield item;
      }
      if (step.back) sayBack();
      if (step.end === "break") throw new Error("connection reset");
    }
    return { stream: stream() };
  };
  return { open, opened, serverBack, sayBack, listeners: () => notices.size };
}

describe("event stream reader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const event = { directory: "/a", payload: other(1) };

  it.each([
    {
      name: "a first connection that breaks, then refusals, waits 3, 6, 12, 24, 30, 30 s",
      script: [{ items: [event], end: "break" }, { fail: true }] as Script,
      waits: [3000, 6000, 12000, 24000, 30000, 30000],
    },
    {
      name: "a stream the server ends is opened again, and the wait starts over after a healthy connection",
      script: [{ fail: true }, { fail: true }, { items: [event], end: "normal" }, { fail: true }] as Script,
      waits: [3000, 6000, 3000, 6000],
    },
  ])("$name", async ({ script, waits }) => {
    const server = scriptedServer(script);
    const abort = new AbortController();
    const done = runEventStream({ open: server.open, signal: abort.signal, push: () => undefined, now: () => 0 });
    await vi.advanceTimersByTimeAsync(200_000);
    abort.abort();
    await done;
    const gaps = server.opened.slice(1).map((time, i) => time - server.opened[i]);
    expect(gaps.slice(0, waits.length)).toEqual(waits);
  });

  it.each([
    {
      name: "word during a wait opens the stream at once, and a server still down keeps the back-off",
      script: [{ items: [event], end: "break" }, { fail: true }] as Script,
      backAt: [13_000],
      waits: [3000, 6000, 4000, 24000, 30000],
    },
    {
      name: "word while a connection is being opened skips the wait after it fails",
      script: [{ items: [event], end: "break" }, { fail: true, back: true }, { fail: true }] as Script,
      backAt: [],
      waits: [3000, 0, 12000, 24000],
    },
    {
      name: "word while a connection stands opens the next one as soon as it breaks",
      script: [{ items: [event], end: "break", back: true }, { fail: true }] as Script,
      backAt: [],
      waits: [0, 6000, 12000],
    },
  ])("$name", async ({ script, backAt, waits }) => {
    const server = scriptedServer(script);
    const abort = new AbortController();
    const done = runEventStream({
      open: server.open,
      signal: abort.signal,
      push: () => undefined,
      serverBack: server.serverBack,
      now: () => 0,
    });
    let clock = 0;
    for (const at of backAt) {
      await vi.advanceTimersByTimeAsync(at - clock);
      clock = at;
      server.sayBack();
    }
    await vi.advanceTimersByTimeAsync(200_000 - clock);
    expect(server.listeners()).toBe(1);
    abort.abort();
    await done;
    expect(server.listeners()).toBe(0);
    const gaps = server.opened.slice(1).map((time, i) => time - server.opened[i]);
    expect(gaps.slice(0, waits.length)).toEqual(waits);
  });

  it("skips malformed items, warns once and keeps reading", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const pushed: string[] = [];
    const server = scriptedServer([
      { items: [null, "not json", { directory: "/a" }, event, { payload: other(2) }], end: "normal" },
    ]);
    const abort = new AbortController();
    const done = runEventStream({
      open: server.open,
      signal: abort.signal,
      push: (name) => pushed.push(name),
      now: () => Date.now(),
    });
    await vi.advanceTimersByTimeAsync(10);
    abort.abort();
    await done;
    expect(pushed).toEqual(["/a", "global"]);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it("announces a reconnection only after the stream was lost and stands again", async () => {
    const reconnected = vi.fn();
    const server = scriptedServer([
      { items: [event], end: "break" },
      { fail: true },
      { items: [event, event], end: "break" },
    ]);
    const abort = new AbortController();
    const done = runEventStream({
      open: server.open,
      signal: abort.signal,
      push: () => undefined,
      reconnected,
      now: () => Date.now(),
    });
    await vi.advanceTimersByTimeAsync(1);
    expect(reconnected).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000 + 6000);
    expect(reconnected).toHaveBeenCalledTimes(1);
    abort.abort();
    await done;
  });

  it("announces the first connection of a server that was down at start", async () => {
    const reconnected = vi.fn();
    const server = scriptedServer([{ fail: true }, { items: [event], end: "break" }, { fail: true }]);
    const abort = new AbortController();
    const done = runEventStream({
      open: server.open,
      signal: abort.signal,
      push: () => undefined,
      reconnected,
      now: () => Date.now(),
    });
    await vi.advanceTimersByTimeAsync(1);
    expect(reconnected).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(reconnected).toHaveBeenCalledTimes(1);
    abort.abort();
    await done;
  });

  it("gives way to the page during a long burst", async () => {
    let clock = 0;
    const burst = Array.from({ length: 50 }, () => event);
    const server = scriptedServer([{ items: burst, end: "normal" }]);
    const abort = new AbortController();
    const pushed: number[] = [];
    const timers = vi.spyOn(globalThis, "setTimeout");
    const done = runEventStream({
      open: server.open,
      signal: abort.signal,
      push: () => {
        clock += 1; // each event costs 1 ms
        pushed.push(clock);
      },
      now: () => clock,
    });
    await vi.advanceTimersByTimeAsync(5);
    const yields = timers.mock.calls.filter(([, ms]) => ms === 0).length;
    expect(yields).toBe(6); // once per 8 ms of work over 50 ms
    abort.abort();
    await vi.advanceTimersByTimeAsync(5);
    await done;
    timers.mockRestore();
  });
});

describe("event stream over the generated client", () => {
  it("reads events from a real SSE body and opens the stream again after the server ends it", async () => {
    const bodies = [
      'id: 1\ndata: {"directory":"/a","payload":{"type":"session.status","properties":{"sessionID":"s"}}}\n\n: heartbeat\n\n',
      'data: {"payload":{"type":"global.disposed","properties":{}}}\n\n',
    ];
    const requests: Request[] = [];
    const fetch = vi.fn(async (request: Request) => {
      requests.push(request);
      const text = bodies.shift() ?? "";
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(text));
          controller.close();
        },
      });
      return new Response(body, { headers: { "Content-Type": "text/event-stream" } });
    });
    const client = createFernwickClient({
      baseUrl: "http://127.0.0.1:1",
      fetch: fetch as unknown as typeof globalThis.fetch,
    });
    const abort = new AbortController();
    const pushed: Array<[string, string]> = [];
    const waits: number[] = [];
    const done = runEventStream({
      signal: abort.signal,
      push: (name, payload) => pushed.push([name, payload.type]),
      sleep: async (ms) => {
        waits.push(ms);
        if (waits.length >= 2) abort.abort();
      },
      open: ({ signal, lastEventId, onSseEvent, onSseError }) =>
        client.global.event({
          signal,
          headers: lastEventId ? { "Last-Event-ID": lastEventId } : undefined,
          sseMaxRetryAttempts: 1,
          onSseEvent,
          onSseError,
        }) as Promise<{ stream: AsyncIterable<unknown> }>,
    });
    await done;
    expect(pushed).toEqual([
      ["/a", "session.status"],
      ["global", "global.disposed"],
    ]);
    expect(requests[1].headers.get("Last-Event-ID")).toBe("1");
    expect(waits).toEqual([3000, 3000]);
  }, 15_000);
});
