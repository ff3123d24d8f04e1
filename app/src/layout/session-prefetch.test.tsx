import { waitFor as waitForBase } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { describe, expect, it } from "vitest";
import { fakeEngine, mountStores, textOf } from "../context/global-sync/fake-engine";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { createSessionPrefetch } from "./session-prefetch";

const waitFor = <T,>(check: () => T) => waitForBase(check, { timeout: 10_000 });

const folder = "/home/ann/a";
const stored = [
  {
    info: { id: "msg_0001", sessionID: "ses_1", role: "user" },
    parts: [{ id: "prt_0001", messageID: "msg_0001", sessionID: "ses_1", type: "text", text: "old" }],
  },
];

/** The prefetch of the folder's first sessions over an engine whose message list waits for the test. */
function mount() {
  const waiting: Array<() => void> = [];
  const engine = fakeEngine({
    "GET /global/health": { healthy: true },
    "GET /session/ses_1/message": async () => {
      await new Promise<void>((resolve) => waiting.push(resolve));
      return stored;
    },
    // The next session's list is asked for only once the first answer was written (one at a time).
    "GET /session/ses_2/message": async () => {
      await new Promise<void>((resolve) => waiting.push(resolve));
      return [];
    },
  });
  let sync: ReturnType<typeof useGlobalSync> | undefined;
  const [list] = createSignal([
    { id: "ses_1", directory: folder },
    { id: "ses_2", directory: folder },
  ]);
  function Prefetch() {
    sync = useGlobalSync();
    createSessionPrefetch({ directory: () => folder, sessionId: () => undefined, visibleList: list });
    return <span data-testid="prefetch" />;
  }
  const { view } = mountStores(engine, () => <Prefetch />);
  const store = () => sync!.child(folder, { bootstrap: false })[0];
  return { view, engine, waiting, store };
}

describe("session prefetch", () => {
  it("fills a session nobody holds with what the engine answered", async () => {
    const { waiting, store } = mount();
    await waitFor(() => expect(waiting).toHaveLength(1));
    waiting.shift()!();
    await waitFor(() => expect(store().message.ses_1?.map((message) => message.id)).toEqual(["msg_0001"]));
    expect(store().part.msg_0001.map(textOf)).toEqual(["old"]);
  });

  it("keeps a prompt the stream brought while the list was read, rather than the older answer", async () => {
    const { waiting, store, engine } = mount();
    await waitFor(() => expect(waiting).toHaveLength(1));
    // The first prompt of a new session reaches the page before the prefetch's answer does.
    const info = { id: "msg_0002", sessionID: "ses_1", role: "user" };
    engine.send({ directory: folder, payload: { type: "message.updated", properties: { info } } });
    engine.send({
      directory: folder,
      payload: {
        type: "message.part.updated",
        properties: { part: { id: "prt_0002", messageID: "msg_0002", sessionID: "ses_1", type: "text", text: "new" } },
      },
    });
    await waitFor(() => expect(store().part.msg_0002?.map(textOf)).toEqual(["new"]));
    waiting.shift()!();
    await waitFor(() => expect(engine.requests).toContain("GET /session/ses_2/message"));
    expect(store().message.ses_1.map((message) => message.id)).toEqual(["msg_0002"]);
    expect(store().part.msg_0002.map(textOf)).toEqual(["new"]);
  });

  it("applies parts the stream brought while the list was read over the answer", async () => {
    const { waiting, store, engine } = mount();
    await waitFor(() => expect(waiting).toHaveLength(1));
    const part = { id: "prt_0001", messageID: "msg_0001", sessionID: "ses_1", type: "text", text: "old, then edited" };
    engine.send({ directory: folder, payload: { type: "message.part.updated", properties: { part } } });
    await waitFor(() => expect(store().part.msg_0001?.map(textOf)).toEqual(["old, then edited"]));
    waiting.shift()!();
    await waitFor(() => expect(store().message.ses_1?.map((message) => message.id)).toEqual(["msg_0001"]));
    expect(store().part.msg_0001.map(textOf)).toEqual(["old, then edited"]);
  });
});
