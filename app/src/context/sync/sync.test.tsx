import { waitFor as waitForBase } from "@solidjs/testing-library";
import { createMemo, createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { fakeEngine, mountStores, textOf } from "../global-sync/fake-engine";
import { SDKProvider } from "../sdk/sdk";
import { SyncProvider, useSync } from "./sync";

const waitFor = <T,>(check: () => T) => waitForBase(check, { timeout: 10_000 });

const folder = "/home/ann/a";
const messages = (count: number) =>
  Array.from({ length: count }, (_, index) => ({
    info: { id: `msg_${String(index).padStart(4, "0")}`, sessionID: "ses_1", role: "user" },
    parts: [],
  }));

/** Answers of the message list wait until the test lets them go; each answer holds `size` messages. */
function heldMessages(size: number) {
  const waiting: Array<() => void> = [];
  const limits: number[] = [];
  const answer = async (url: URL) => {
    const limit = Number(url.searchParams.get("limit"));
    limits.push(limit);
    await new Promise<void>((resolve) => waiting.push(resolve));
    return messages(Math.min(limit, size));
  };
  return { answer, limits, release: () => waiting.shift()?.(), waiting };
}

/** The Sync context of the test folder over `engine`, with the view it is mounted in. */
function mountSync(engine: Parameters<typeof mountStores>[0]) {
  let sync: ReturnType<typeof useSync> | undefined;
  function Capture() {
    sync = useSync();
    return <span data-testid="sync">sync</span>;
  }
  const { view } = mountStores(engine, () => (
    <SDKProvider directory={folder}>
      <SyncProvider>
        <Capture />
      </SyncProvider>
    </SDKProvider>
  ));
  return { view, sync: () => sync as ReturnType<typeof useSync> };
}

function mount(size = 500) {
  const held = heldMessages(size);
  const engine = fakeEngine({
    "GET /global/health": { healthy: true },
    "GET /project/current": { id: "prj_1" },
    "GET /provider": { all: [], connected: [], default: {} },
    "GET /agent": [],
    "GET /config": {},
    "GET /session": [{ id: "ses_1", time: { created: 1 } }],
    "GET /session/ses_1": { id: "ses_1", time: { created: 1 } },
    "GET /session/ses_1/message": held.answer,
  });
  return { ...mountSync(engine), held, engine };
}

describe("Sync message history", () => {
  it("reports loading and more messages to the page as they change", async () => {
    const { view, held, sync } = mount();
    await waitFor(() => expect(view.getByTestId("sync")).toBeTruthy());
    const seen = createRoot(() => {
      const loading = createMemo(() => sync().session.history.loading("ses_1"));
      const more = createMemo(() => sync().session.history.more("ses_1"));
      return () => ({ loading: loading(), more: more() });
    });
    expect(seen()).toEqual({ loading: false, more: false });

    const synced = sync().session.sync("ses_1");
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(seen()).toEqual({ loading: true, more: false });
    held.release();
    await synced;
    expect(seen()).toEqual({ loading: false, more: true });

    const more = sync().session.history.loadMore("ses_1");
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(seen()).toEqual({ loading: true, more: true });
    held.release();
    await more;
    expect(held.limits).toEqual([400, 800]);
    expect(seen()).toEqual({ loading: false, more: false });
    expect(sync().data.message.ses_1).toHaveLength(500);
  });

  it("keeps a message the server reported while the session's messages were read", async () => {
    const { view, held, engine, sync } = mount(3);
    await waitFor(() => expect(view.getByTestId("sync")).toBeTruthy());
    const synced = sync().session.sync("ses_1");
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    const info = { id: "msg_9999", sessionID: "ses_1", role: "assistant" };
    engine.send({ directory: folder, payload: { type: "message.updated", properties: { info } } });
    engine.send({
      directory: folder,
      payload: {
        type: "message.part.updated",
        properties: { part: { id: "prt_1", messageID: "msg_9999", sessionID: "ses_1", type: "text", text: "hi" } },
      },
    });
    // The two events may reach the page in different flushes of the event queue.
    await waitFor(() => {
      expect(sync().data.message.ses_1?.map((message) => message.id)).toEqual(["msg_9999"]);
      expect(sync().data.part.msg_9999?.map((part) => part.id)).toEqual(["prt_1"]);
    });
    held.release();
    await synced;
    expect(sync().data.message.ses_1.map((message) => message.id)).toEqual([
      "msg_0000",
      "msg_0001",
      "msg_0002",
      "msg_9999",
    ]);
    expect(sync().data.part.msg_9999.map((part) => part.id)).toEqual(["prt_1"]);
  });

  it("keeps a part's newer text the server reported while the session's messages were read", async () => {
    const waiting: Array<() => void> = [];
    const part = (text: string) => ({ id: "prt_1", messageID: "msg_0001", sessionID: "ses_1", type: "text", text });
    const engine = fakeEngine({
      "GET /global/health": { healthy: true },
      "GET /session/ses_1": { id: "ses_1", time: { created: 1 } },
      "GET /session/ses_1/message": async () => {
        await new Promise<void>((resolve) => waiting.push(resolve));
        return [{ info: { id: "msg_0001", sessionID: "ses_1", role: "assistant" }, parts: [part("Hel")] }];
      },
    });
    const { view, sync } = mountSync(engine);
    await waitFor(() => expect(view.getByTestId("sync")).toBeTruthy());
    const synced = sync().session.sync("ses_1");
    await waitFor(() => expect(waiting).toHaveLength(1));
    engine.send({
      directory: folder,
      payload: { type: "message.part.updated", properties: { part: part("Hello there") } },
    });
    await waitFor(() => expect(textOf(sync().data.part.msg_0001?.[0])).toBe("Hello there"));
    waiting.shift()!();
    await synced;
    expect(sync().data.part.msg_0001.map(textOf)).toEqual(["Hello there"]);
  });
});

describe("Sync of a session the list does not hold", () => {
  const cases = [
    {
      name: "keeps the newer title the stream brought while the session was read",
      event: "session.updated",
      expected: ["Named by the engine"],
    },
    { name: "leaves out a session the stream removed while it was read", event: "session.deleted", expected: [] },
  ];
  it.each(cases)("$name", async ({ event, expected }) => {
    const waiting: Array<() => void> = [];
    const engine = fakeEngine({
      "GET /global/health": { healthy: true },
      "GET /session": [],
      "GET /session/ses_2": async () => {
        await new Promise<void>((resolve) => waiting.push(resolve));
        return { id: "ses_2", title: "New session", time: { created: 2 } };
      },
      "GET /session/ses_2/message": [],
    });
    const { view, sync } = mountSync(engine);
    await waitFor(() => expect(view.getByTestId("sync")).toBeTruthy());
    const synced = sync().session.sync("ses_2");
    await waitFor(() => expect(waiting).toHaveLength(1));
    const info = { id: "ses_2", title: "Named by the engine", time: { created: 2, updated: 3 } };
    engine.send({ directory: folder, payload: { type: event, properties: { info } } });
    // Events arrive in order: once a later one shows, this one was applied.
    engine.send({
      directory: folder,
      payload: {
        type: "session.created",
        properties: { info: { id: "ses_3", title: "Marker", time: { created: 4 } } },
      },
    });
    await waitFor(() => expect(sync().session.get("ses_3")).toBeTruthy());
    waiting.shift()!();
    await synced;
    expect(
      sync()
        .data.session.filter((session) => session.id === "ses_2")
        .map((session) => session.title),
    ).toEqual(expected);
  });
});

describe("Sync when the event stream stands", () => {
  it("reads the loaded sessions' messages again, so turns taken before it stood or while it was down show", async () => {
    let count = 2;
    const answered: number[] = [];
    const engine = fakeEngine({
      "GET /global/health": { healthy: true },
      "GET /project/current": { id: "prj_1" },
      "GET /provider": { all: [], connected: [], default: {} },
      "GET /agent": [],
      "GET /config": {},
      "GET /session": [
        { id: "ses_1", time: { created: 1 } },
        { id: "ses_2", time: { created: 2 } },
      ],
      "GET /session/ses_1": { id: "ses_1", time: { created: 1 } },
      "GET /session/ses_1/message": (url: URL) => {
        answered.push(Number(url.searchParams.get("limit")));
        return messages(count);
      },
      "GET /session/ses_2/message": () => [],
    });
    const { view, sync } = mountSync(engine);
    await waitFor(() => expect(view.getByTestId("sync")).toBeTruthy());
    await sync().session.sync("ses_1");
    expect(sync().data.message.ses_1.map((message) => message.id)).toEqual(["msg_0000", "msg_0001"]);
    // The first connection stands only now: the read may have missed a turn taken before it did.
    count = 3;
    engine.send({ payload: { type: "server.connected", properties: {} } });
    await waitFor(() =>
      expect(sync().data.message.ses_1?.map((message) => message.id)).toEqual(["msg_0000", "msg_0001", "msg_0002"]),
    );

    // The stream ends; meanwhile the engine takes a turn whose events this page never sees.
    engine.end();
    count = 4;
    // The stream stands again (the client opens it anew after its wait) and says so.
    await waitFor(() => expect(engine.requests.filter((request) => request === "GET /global/event")).toHaveLength(2));
    engine.send({ payload: { type: "server.connected", properties: {} } });
    await waitFor(() =>
      expect(sync().data.message.ses_1?.map((message) => message.id)).toEqual([
        "msg_0000",
        "msg_0001",
        "msg_0002",
        "msg_0003",
      ]),
    );
    expect(answered).toEqual([400, 400, 400]);
    // A session this page never loaded is left to its own first load.
    expect(engine.requests).not.toContain("GET /session/ses_2/message");
  });
});
