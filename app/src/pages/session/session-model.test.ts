import { createComputed, createRoot, createSignal } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import { describe, expect, it, vi } from "vitest";

const store = vi.hoisted(() => ({ data: undefined as any, set: undefined as any }));
vi.mock("../../context/sync/sync", () => ({
  useSync: () => ({
    get data() {
      return store.data;
    },
    session: { get: (id: string) => store.data.session.find((session: { id: string }) => session.id === id) },
  }),
}));

import { createPageState, createSessionModel, keptStart, visibleBefore, windowFrom } from "./session-model";

const pad = (index: number) => String(index).padStart(6, "0");

function seed(turns: number) {
  const message: Record<string, unknown[]> = { ses_1: [] };
  for (let index = 0; index < turns; index++) {
    message.ses_1.push({ id: `msg_${pad(index)}a`, sessionID: "ses_1", role: "user" });
    message.ses_1.push({
      id: `msg_${pad(index)}b`,
      sessionID: "ses_1",
      role: "assistant",
      parentID: `msg_${pad(index)}a`,
    });
  }
  const [data, set] = createStore<any>({
    session: [{ id: "ses_1", time: { created: 0 } }],
    message,
    part: {},
    session_status: {},
    session_diff: {},
    permission: {},
  });
  store.data = data;
  store.set = set;
}

function mount(turns: number) {
  seed(turns);
  return createRoot((dispose) => {
    const [state, setState] = createPageState();
    const [id, setId] = createSignal<string | undefined>("ses_1");
    return { model: createSessionModel(id, state), state, setState, setId, dispose };
  });
}

describe("derived turn lists", () => {
  it("keep their identity while answers stream and assistant messages change", () => {
    const { model, dispose } = mount(30);
    const rendered = model.renderedTurns();
    const visible = model.visibleUserMessages();
    store.set("part", "msg_000029b", [{ id: "prt_1", type: "text", text: "partial" }]);
    store.set("part", "msg_000029b", 0, "text", "partial answer");
    store.set("message", "ses_1", 59, "tokens", { input: 10 });
    store.set(
      "message",
      "ses_1",
      produce((list: unknown[]) => list.push({ id: "msg_000029c", sessionID: "ses_1", role: "assistant" })),
    );
    store.set("session_status", "ses_1", { type: "busy" });
    expect(model.renderedTurns()).toBe(rendered);
    expect(model.visibleUserMessages()).toBe(visible);
    expect(model.working()).toBe(true);
    dispose();
  });

  it("changes when a user message arrives and when the window moves", () => {
    const { model, setState, dispose } = mount(30);
    setState({ turnSession: "ses_1", turnStart: 0 });
    const before = model.renderedTurns();
    store.set(
      "message",
      "ses_1",
      produce((list: unknown[]) => list.push({ id: "msg_000030a", sessionID: "ses_1", role: "user" })),
    );
    expect(model.renderedTurns()).not.toBe(before);
    expect(model.renderedTurns()).toHaveLength(31);
    setState("turnStart", 11);
    expect(model.renderedTurns().map((message) => message.id)[0]).toBe("msg_000011a");
    dispose();
  });

  it("renders only the newest turns of a session whose window is not set yet, however long it is", () => {
    const { model, setState, setId, dispose } = mount(300);
    const ids = () => model.renderedTurns().map((message) => message.id);
    // Messages just arrived: the window is not set for the session yet; its newest three turns.
    expect([ids().length, ids()[0], model.turnStart()]).toEqual([3, "msg_000297a", 297]);
    // The window set for the session is used, also once it shows every turn.
    setState({ turnSession: "ses_1", turnStart: 0 });
    expect(ids()).toHaveLength(300);
    // Another session is shown before the page moves the window to it: its newest turns, not all.
    store.set(
      "message",
      "ses_2",
      Array.from({ length: 100 }, (_, index) => ({ id: `msg_${pad(index)}u`, sessionID: "ses_2", role: "user" })),
    );
    setId("ses_2");
    expect([ids().length, ids()[0], model.turnStart()]).toEqual([3, "msg_000097u", 97]);
    setId("ses_1");
    expect(ids()).toHaveLength(300);
    dispose();
  });

  it("keeps the window's first turn when older turns are read in before it, without rendering the wider window", () => {
    // Read ahead with the newest 100 turns, then read again with 200: the older 100 come in front.
    const { model, setState, dispose } = mount(200);
    const all = store.data.message.ses_1.map((message: object) => ({ ...message }));
    store.set("message", "ses_1", reconcile(all.slice(200), { key: "id" }));
    setState({ turnSession: "ses_1", turnStart: 97 });
    const seen: string[][] = [];
    const watch = createRoot((stop) => {
      createComputed(() => seen.push(model.renderedTurns().map((message) => message.id)));
      return stop;
    });
    store.set("message", "ses_1", reconcile(all, { key: "id" }));
    expect(model.turnStart()).toBe(197);
    expect(seen.map((ids) => [ids.length, ids[0]])).toEqual([[3, "msg_000197a"]]);
    // The window moved by the page (a backfill step) is taken as it is.
    setState("turnStart", 177);
    expect([model.renderedTurns().length, model.turnStart()]).toEqual([23, 177]);
    watch();
    dispose();
  });

  it("hides user messages from the revert point on and docks only requests without a tool call", () => {
    const { model, dispose } = mount(5);
    store.set("session", 0, "revert", { messageID: "msg_000003a" });
    expect(model.visibleUserMessages().map((message) => message.id)).toEqual([
      "msg_000000a",
      "msg_000001a",
      "msg_000002a",
    ]);
    expect(model.lastUserMessage()?.id).toBe("msg_000002a");
    store.set("permission", "ses_1", [{ id: "per_1", sessionID: "ses_1", tool: { messageID: "m", callID: "c" } }]);
    expect(model.dockedPermission()).toBeUndefined();
    store.set("permission", "ses_1", [{ id: "per_2", sessionID: "ses_1", permission: "doom_loop" }]);
    expect(model.dockedPermission()?.id).toBe("per_2");
    dispose();
  });

  it("counts changes as the larger of the summary and the diff list, and treats an unloaded session as not loaded", () => {
    const { model, setId, dispose } = mount(1);
    store.set("session", 0, "summary", { files: 3 });
    store.set("session_diff", "ses_1", [{ file: "a" }]);
    expect([model.changeCount(), model.hasChanges()]).toEqual([3, true]);
    setId("ses_2");
    expect([model.messagesLoaded(), model.activeMessage()]).toEqual([false, undefined]);
    setId(undefined);
    expect(model.messagesLoaded()).toBe(true);
    dispose();
  });

  it.each([
    [0, 5],
    [-3, 5],
    [2, 3],
    [5, 0],
    [9, 0],
  ])("windows five turns from %i to %i of them", (start, length) => {
    expect(windowFrom([1, 2, 3, 4, 5], start)).toHaveLength(length);
  });

  it("cuts visible messages at the revert point by identifier", () => {
    const list = [{ id: "msg_a" }, { id: "msg_c" }];
    expect(visibleBefore(list, "msg_b").map((message) => message.id)).toEqual(["msg_a"]);
    expect(visibleBefore(list, undefined)).toBe(list);
  });
});

describe("keptStart", () => {
  const turns = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, index) => ({ id: `msg_${pad(from + index)}` }));
  it.each([
    ["older turns read in before the window keep its first turn", turns(100, 200), turns(0, 200), 80, 180],
    ["a window from the first turn stays there (load earlier)", turns(100, 200), turns(0, 200), 0, 0],
    ["a new turn at the end leaves it", turns(0, 100), turns(0, 101), 80, 80],
    ["a first turn that is gone leaves it", turns(0, 100), turns(0, 50), 80, 80],
    ["the same list leaves it", turns(0, 100), turns(0, 100), 80, 80],
  ])("%s", (_, previous, list, start, expected) => {
    expect(keptStart(previous, list, start)).toBe(expected);
  });
});
