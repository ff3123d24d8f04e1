import { createRoot, createSignal } from "solid-js";
import { createStore } from "solid-js/store";
import { bench, describe, vi } from "vitest";

const store = vi.hoisted(() => ({ data: undefined as any, set: undefined as any }));
vi.mock("../../context/sync/sync", () => ({
  useSync: () => ({
    get data() {
      return store.data;
    },
    session: { get: (id: string) => store.data.session.find((session: { id: string }) => session.id === id) },
  }),
}));

import { createPageState, createSessionModel, turnWindow } from "./session-model";

const messageCount = 10_000;
const pad = (n: number) => n.toString(16).padStart(12, "0");

function seed() {
  const messages: unknown[] = [];
  const part: Record<string, unknown[]> = {};
  for (let i = 0; i < messageCount; i++) {
    const id = `msg_${pad(i)}`;
    messages.push({ id, sessionID: "ses_1", role: i % 2 ? "assistant" : "user", time: { created: i } });
    part[id] = [{ id: `prt_${pad(i)}`, messageID: id, type: "text", text: "hello ".repeat(20) }];
  }
  const [data, set] = createStore<any>({
    session: [{ id: "ses_1", time: { created: 0 } }],
    message: { ses_1: messages },
    part,
    session_status: {},
    session_diff: {},
    permission: {},
  });
  store.data = data;
  store.set = set;
}

seed();

function open() {
  return createRoot((dispose) => {
    const [state, setState] = createPageState();
    const [id] = createSignal<string | undefined>("ses_1");
    const model = createSessionModel(id, state);
    setState({ turnSession: "ses_1", turnStart: Math.max(0, model.visibleUserMessages().length - turnWindow) });
    return { model, setState, dispose };
  });
}

describe("session page model, 10,000 messages", () => {
  bench("open: derive the turns and window the newest twenty", () => {
    const page = open();
    page.model.renderedTurns();
    page.dispose();
  });

  const page = open();
  page.model.renderedTurns();
  let tick = 0;
  bench("one streamed text delta on the newest answer, turn list read again", () => {
    tick++;
    store.set("part", `msg_${pad(messageCount - 1)}`, 0, "text", `partial ${tick}`);
    page.model.renderedTurns();
  });

  let start = Math.max(0, page.model.visibleUserMessages().length - turnWindow);
  bench("one backfill step of twenty older turns", () => {
    start = start <= 0 ? Math.max(0, page.model.visibleUserMessages().length - turnWindow) : start - turnWindow;
    page.setState("turnStart", start);
    page.model.renderedTurns();
  });
});
