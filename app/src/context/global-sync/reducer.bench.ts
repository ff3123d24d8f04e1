import { batch, createRoot } from "solid-js";
import { createStore } from "solid-js/store";
import { bench, describe } from "vitest";
import type { ServerEvent } from "../global-sdk/event-queue";
import { applyDirectoryEvent } from "./reducer";
import { emptyDirectoryState, type DirectoryState, type MessageInfo, type MessagePart } from "./types";

const messageCount = 10_000;
const pad = (n: number) => n.toString(16).padStart(12, "0");

function bigFolder() {
  return createRoot(() => {
    const messages: MessageInfo[] = [];
    const part: Record<string, MessagePart[]> = {};
    for (let i = 0; i < messageCount; i++) {
      const id = `msg_${pad(i)}`;
      messages.push({
        id,
        sessionID: "ses_1",
        role: i % 2 ? "assistant" : "user",
        time: { created: i },
      } as MessageInfo);
      part[id] = [{ id: `prt_${pad(i)}a`, sessionID: "ses_1", messageID: id, type: "text", text: "hello ".repeat(20) }];
    }
    const [state, setState] = createStore<DirectoryState>({
      ...emptyDirectoryState(),
      message: { ses_1: messages },
      part,
    });
    return { state, setState };
  });
}

const hooks = { push: () => undefined, refreshLsp: () => undefined, writeVcsCache: () => undefined };

// A streamed turn: text deltas on the newest parts, status changes and message updates mixed in.
function streamEvents(count: number, offset: number): ServerEvent[] {
  const events: ServerEvent[] = [];
  for (let i = 0; i < count; i++) {
    const n = messageCount - 1 - ((offset + i) % 50);
    const messageID = `msg_${pad(n)}`;
    if (i % 10 === 0)
      events.push({
        type: "message.updated",
        properties: { info: { id: messageID, sessionID: "ses_1", role: "assistant", tokens: i } },
      });
    else if (i % 25 === 0)
      events.push({ type: "session.status", properties: { sessionID: "ses_1", status: { type: "busy" } } });
    else
      events.push({
        type: "message.part.updated",
        properties: { part: { id: `prt_${pad(n)}a`, messageID, type: "text", text: `token ${offset + i}` } },
      });
  }
  return events;
}

describe("event reducer, store of 10,000 messages", () => {
  const folder = bigFolder();
  let round = 0;

  bench("1,000 events in 16-event batches", () => {
    const events = streamEvents(1000, round++ * 1000);
    for (let start = 0; start < events.length; start += 16) {
      batch(() => {
        for (const event of events.slice(start, start + 16))
          applyDirectoryEvent("/p", event, folder.state, folder.setState, hooks);
      });
    }
  });

  bench("one frame's batch at 1,000 events/s (16 events)", () => {
    const events = streamEvents(16, round++ * 16);
    batch(() => {
      for (const event of events) applyDirectoryEvent("/p", event, folder.state, folder.setState, hooks);
    });
  });

  bench("new messages inserted at the end (16 per batch)", () => {
    const base = messageCount + round++ * 16;
    batch(() => {
      for (let i = 0; i < 16; i++) {
        const id = `msg_${pad(base + i)}`;
        applyDirectoryEvent(
          "/p",
          { type: "message.updated", properties: { info: { id, sessionID: "ses_1", role: "user" } } },
          folder.state,
          folder.setState,
          hooks,
        );
      }
    });
  });
});

// A session that changed 100,000 files: the engine sends its whole diff again after every step, the
// same files in the same order, one of them now another kind of change.
describe("event reducer, a diff of 100,000 files", () => {
  const files = 100_000;
  const folder = createRoot(() => {
    const [state, setState] = createStore<DirectoryState>(emptyDirectoryState());
    return { state, setState };
  });
  const diff = (round: number) =>
    Array.from({ length: files }, (_, index) => ({
      file: `big/file-${pad(index)}.ts`,
      before: "",
      after: "",
      additions: 1,
      deletions: index === round % files ? 1 : 0,
    }));
  applyDirectoryEvent(
    "/p",
    { type: "session.diff", properties: { sessionID: "ses_1", diff: diff(0) } },
    folder.state,
    folder.setState,
    hooks,
  );
  let round = 1;

  bench("the diff again, one entry's kind changed", () => {
    const next = diff(round++);
    batch(() =>
      applyDirectoryEvent(
        "/p",
        { type: "session.diff", properties: { sessionID: "ses_1", diff: next } },
        folder.state,
        folder.setState,
        hooks,
      ),
    );
  });
});
