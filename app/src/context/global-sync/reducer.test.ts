import { createRoot } from "solid-js";
import { createStore } from "solid-js/store";
import { describe, expect, it, vi } from "vitest";
import type { ServerEvent } from "../global-sdk/event-queue";
import { applyDirectoryEvent, applyGlobalEvent } from "./reducer";
import { trimSessions } from "./trim";
import {
  emptyDirectoryState,
  emptyPath,
  emptyProviders,
  type DirectoryState,
  type GlobalSyncState,
  type MessageInfo,
  type MessagePart,
  type SessionInfo,
} from "./types";

const now = 1_700_000_000_000;
const hour = 3_600_000;
const session = (id: string, extra: Partial<SessionInfo> = {}): SessionInfo => ({
  id,
  projectID: "prj_1",
  directory: "/work/project",
  title: id,
  version: "test",
  time: { created: now - 10 * hour, updated: now - 10 * hour },
  ...extra,
});
const ev = (type: string, properties: Record<string, unknown> = {}): ServerEvent => ({ type, properties });

// A stream as the engine sends it for one folder, covering every type the reducer applies.
const recorded: Array<[string, ServerEvent]> = [
  ["global", ev("project.updated", { id: "prj_b", worktree: "/b" })],
  ["global", ev("project.updated", { id: "prj_a", worktree: "/a" })],
  ["global", ev("project.updated", { id: "prj_b", worktree: "/b", name: "B" })],
  ["global", ev("session.created", { info: session("ses_x") })], // other types on "global" are ignored
  ["/a", ev("session.created", { info: session("ses_2") })],
  ["/a", ev("session.created", { info: session("ses_1") })],
  ["/a", ev("session.created", { info: session("ses_3", { parentID: "ses_1" }) })],
  ["/a", ev("session.updated", { info: session("ses_2", { title: "renamed" }) })],
  ["/a", ev("session.status", { sessionID: "ses_1", status: { type: "busy" } })],
  ["/a", ev("message.updated", { info: { id: "msg_2", sessionID: "ses_1", role: "assistant" } })],
  ["/a", ev("message.updated", { info: { id: "msg_1", sessionID: "ses_1", role: "user" } })],
  ["/a", ev("message.updated", { info: { id: "msg_3", sessionID: "ses_1", role: "assistant" } })],
  ["/a", ev("message.part.updated", { part: { id: "prt_2", messageID: "msg_2", text: "b" } })],
  ["/a", ev("message.part.updated", { part: { id: "prt_1", messageID: "msg_2", text: "a" } })],
  ["/a", ev("message.part.updated", { part: { id: "prt_1", messageID: "msg_2", text: "a!" } })],
  ["/a", ev("message.part.updated", { part: { id: "prt_9", messageID: "msg_3", text: "x" } })],
  ["/a", ev("message.part.removed", { messageID: "msg_3", partID: "prt_9" })],
  ["/a", ev("message.part.removed", { messageID: "msg_2", partID: "prt_unknown" })],
  ["/a", ev("message.removed", { sessionID: "ses_1", messageID: "msg_3" })],
  ["/a", ev("session.diff", { sessionID: "ses_1", diff: [{ file: "a.txt", additions: 1, deletions: 0 }] })],
  ["/a", ev("todo.updated", { sessionID: "ses_1", todos: [{ id: "t1", content: "write", status: "pending" }] })],
  ["/a", ev("vcs.branch.updated", { branch: "main" })],
  ["/a", ev("permission.asked", { id: "per_2", sessionID: "ses_1", permission: "edit" })],
  ["/a", ev("permission.asked", { id: "per_1", sessionID: "ses_1", permission: "bash" })],
  ["/a", ev("permission.replied", { sessionID: "ses_1", requestID: "per_2" })],
  ["/a", ev("question.asked", { id: "que_1", sessionID: "ses_1", questions: [] })],
  ["/a", ev("question.asked", { id: "que_2", sessionID: "ses_1", questions: [] })],
  ["/a", ev("question.replied", { sessionID: "ses_1", requestID: "que_1" })],
  ["/a", ev("question.rejected", { sessionID: "ses_1", requestID: "que_2" })],
  ["/a", ev("lsp.updated")],
  ["/a", ev("server.instance.disposed")],
  ["/a", ev("session.created", { info: session("ses_4") })],
  ["/a", ev("session.deleted", { info: session("ses_4") })],
  ["/unknown", ev("session.created", { info: session("ses_9") })],
  ["global", ev("global.disposed")],
];

function replay(events: Array<[string, ServerEvent]>) {
  return createRoot(() => {
    const [global, setGlobal] = createStore<GlobalSyncState>({
      ready: true,
      path: emptyPath(),
      project: [],
      provider: emptyProviders(),
      provider_auth: {},
      config: {},
      reload: undefined,
    });
    const [folder, setFolder] = createStore<DirectoryState>(emptyDirectoryState());
    const hooks = { push: vi.fn(), refreshLsp: vi.fn(), writeVcsCache: vi.fn(), now: () => now };
    const refresh = vi.fn();
    for (const [name, payload] of events) {
      if (name === "global") applyGlobalEvent(payload, global, setGlobal, { refresh });
      else if (name === "/a") applyDirectoryEvent(name, payload, folder, setFolder, hooks);
    }
    return { global, folder, setFolder, hooks, refresh };
  });
}

describe("event reducer over a recorded stream", () => {
  const { global, folder, hooks, refresh } = replay(recorded);
  const plain = <T>(value: T) => JSON.parse(JSON.stringify(value));

  it.each([
    [
      "projects sorted, updated in place",
      () => plain(global.project),
      [
        { id: "prj_a", worktree: "/a" },
        { id: "prj_b", worktree: "/b", name: "B" },
      ],
    ],
    [
      "sessions sorted, renamed, deleted one gone",
      () => folder.session.map((s) => [s.id, s.title]),
      [
        ["ses_1", "ses_1"],
        ["ses_2", "renamed"],
        ["ses_3", "ses_3"],
      ],
    ],
    ["root sessions counted; a child and a deletion do not add", () => folder.sessionTotal, 2],
    ["messages sorted, removed one gone", () => folder.message.ses_1.map((m) => m.id), ["msg_1", "msg_2"]],
    [
      "parts sorted, latest text",
      () => plain(folder.part.msg_2),
      [
        { id: "prt_1", messageID: "msg_2", text: "a!" },
        { id: "prt_2", messageID: "msg_2", text: "b" },
      ],
    ],
    ["last part removed drops the list", () => "msg_3" in folder.part, false],
    ["status replaced", () => plain(folder.session_status.ses_1), { type: "busy" }],
    ["diff set", () => folder.session_diff.ses_1.map((d) => d.file), ["a.txt"]],
    ["todos set", () => folder.todo.ses_1.map((t) => t.id), ["t1"]],
    ["branch set", () => plain(folder.vcs), { branch: "main" }],
    ["answered permission leaves", () => folder.permission.ses_1.map((p) => p.id), ["per_1"]],
    ["replied and rejected questions leave", () => plain(folder.question.ses_1), []],
  ])("%s", (_name, read, expected) => expect(read()).toEqual(expected));

  it("hands the side effects to their owners", () => {
    expect(hooks.push).toHaveBeenCalledWith("/a");
    expect(hooks.refreshLsp).toHaveBeenCalledWith("/a");
    expect(hooks.writeVcsCache).toHaveBeenCalledWith("/a", { branch: "main" });
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});

describe("identity-preserving writes", () => {
  it("a part update keeps the other parts and unchanged nested values", () => {
    const { folder, setFolder, hooks } = replay(recorded);
    const before = folder.part.msg_2;
    const untouched = before[1];
    const state = { nested: { a: 1 } };
    applyDirectoryEvent(
      "/a",
      ev("message.part.updated", { part: { id: "prt_1", messageID: "msg_2", text: "new", state } }),
      folder,
      setFolder,
      hooks,
    );
    // The recorded part carries both fields, whatever its type.
    const first = () => folder.part.msg_2[0] as MessagePart & { state?: unknown; text?: string };
    const nestedBefore = first().state;
    applyDirectoryEvent(
      "/a",
      ev("message.part.updated", {
        part: { id: "prt_1", messageID: "msg_2", text: "newer", state: { nested: { a: 1 } } },
      }),
      folder,
      setFolder,
      hooks,
    );
    expect(folder.part.msg_2).toBe(before);
    expect(folder.part.msg_2[1]).toBe(untouched);
    expect(first().state).toBe(nestedBefore);
    expect(first().text).toBe("newer");
  });

  it("a replaced record loses fields the new one lacks", () => {
    const { folder, setFolder, hooks } = replay(recorded);
    applyDirectoryEvent(
      "/a",
      ev("message.updated", { info: { id: "msg_1", sessionID: "ses_1" } }),
      folder,
      setFolder,
      hooks,
    );
    expect("role" in folder.message.ses_1[0]).toBe(false);
  });
});

describe("session list rules", () => {
  function folderWith(sessions: SessionInfo[], total: number, extra: Partial<DirectoryState> = {}) {
    return createRoot(() => {
      const [folder, setFolder] = createStore<DirectoryState>({
        ...emptyDirectoryState(),
        session: sessions,
        sessionTotal: total,
        ...extra,
      });
      const hooks = { push: vi.fn(), refreshLsp: vi.fn(), writeVcsCache: vi.fn(), now: () => now };
      return { folder, apply: (payload: ServerEvent) => applyDirectoryEvent("/a", payload, folder, setFolder, hooks) };
    });
  }

  it("a new root goes first and pushes the oldest root of the limit out unless recently updated", () => {
    const roots = ["ses_b", "ses_c", "ses_d", "ses_e", "ses_f"].map((id) => session(id));
    roots[3] = session("ses_e", { time: { created: now - 10 * hour, updated: now - hour } });
    const { folder, apply } = folderWith(roots, 5);
    apply(ev("session.created", { info: session("ses_a") }));
    expect(folder.session.map((s) => s.id)).toEqual(["ses_a", "ses_b", "ses_c", "ses_d", "ses_e"]);
    expect(folder.sessionTotal).toBe(6);
    apply(ev("session.created", { info: session("ses_0") }));
    // ses_e falls out of the limit but was updated within four hours, so it stays
    expect(folder.session.map((s) => s.id)).toEqual(["ses_0", "ses_a", "ses_b", "ses_c", "ses_d", "ses_e"]);
  });

  it.each([
    [
      "archiving an unlisted root still lowers the total",
      ev("session.updated", { info: session("ses_z", { time: { created: now, updated: now, archived: now } }) }),
      2,
    ],
    ["deleting a child leaves the total", ev("session.deleted", { info: session("ses_c", { parentID: "ses_a" }) }), 3],
    [
      "archiving a child leaves the total",
      ev("session.updated", {
        info: session("ses_c", { parentID: "ses_a", time: { created: now, updated: now, archived: now } }),
      }),
      3,
    ],
  ])("%s", (_name, payload, total) => {
    const { folder, apply } = folderWith([session("ses_a"), session("ses_c", { parentID: "ses_a" })], 3);
    apply(payload);
    expect(folder.sessionTotal).toBe(total);
  });

  it("the total never goes below zero", () => {
    const { folder, apply } = folderWith([], 0);
    apply(ev("session.deleted", { info: session("ses_a") }));
    expect(folder.sessionTotal).toBe(0);
  });

  it("a deleted session's caches are dropped in one change", () => {
    const { folder, apply } = folderWith([session("ses_a")], 1, {
      message: { ses_a: [{ id: "msg_1", sessionID: "ses_a" } as MessageInfo] },
      part: {
        msg_1: [{ id: "prt_1", messageID: "msg_1" } as MessagePart],
        msg_other: [{ id: "prt_2", messageID: "msg_other" } as MessagePart],
      },
      session_status: { ses_a: { type: "idle" } },
    });
    apply(ev("session.deleted", { info: session("ses_a") }));
    expect(Object.keys(folder.part)).toEqual(["msg_other"]);
    expect(folder.message).toEqual({});
    expect(folder.session_status).toEqual({});
  });

  it("keeps a child of a trimmed root while it has a pending permission request", () => {
    const roots = Array.from({ length: 7 }, (_, i) => session(`ses_${i}`));
    const orphan = session("ses_9", { parentID: "ses_6" });
    const kept = trimSessions([...roots, orphan], {
      limit: 5,
      permission: { ses_9: [{ id: "per_1", sessionID: "ses_9" }] },
      now,
    });
    expect(kept.map((s) => s.id)).toEqual(["ses_0", "ses_1", "ses_2", "ses_3", "ses_4", "ses_9"]);
    expect(trimSessions([...roots, orphan], { limit: 5, permission: {}, now }).map((s) => s.id)).not.toContain("ses_9");
  });

  it("a message for a session never loaded creates a one-message list", () => {
    const { folder, apply } = folderWith([], 0);
    apply(ev("message.updated", { info: { id: "msg_1", sessionID: "ses_new" } }));
    expect(folder.message.ses_new.map((m) => m.id)).toEqual(["msg_1"]);
  });
});

describe("part deltas", () => {
  // Fresh objects per event: the store keeps what it is given.
  const stub = () => ({ id: "prt_1", messageID: "msg_1", sessionID: "ses_1", type: "text", time: { start: 1 } });
  const whole = (text: string, extra: Record<string, unknown> = {}) =>
    ev("message.part.updated", { part: { ...stub(), text, ...extra } });
  const delta = (text: string, offset: number, extra: Record<string, unknown> = {}) =>
    ev("message.part.updated", { part: { ...stub(), ...extra }, field: "text", delta: text, offset });
  const textAfter = (events: ServerEvent[]) => {
    const { folder } = replay(events.map((event) => ["/a", event] as [string, ServerEvent]));
    return folder.part.msg_1?.map((part) => [(part as any).text, (part as any).time]);
  };

  it.each([
    ["appends after the whole part", [whole("He"), delta("llo", 2), delta(" 世界", 5)], [["Hello 世界", { start: 1 }]]],
    [
      "takes the other fields of the stub",
      [whole("a"), delta("b", 1, { time: { start: 1, end: 9 } })],
      [["ab", { start: 1, end: 9 }]],
    ],
    ["a delta at offset 0 starts the part", [delta("Hi", 0)], [["Hi", { start: 1 }]]],
    ["a delta the part already holds is skipped", [whole("Hello"), delta("llo", 2)], [["Hello", { start: 1 }]]],
    ["a delta overlapping the held text replaces the tail", [whole("Hel"), delta("llo", 2)], [["Hello", { start: 1 }]]],
    ["a delta past a gap waits for the next whole part", [whole("He"), delta("o", 4)], [["He", { start: 1 }]]],
    ["a delta of an unknown part past its start is dropped", [delta("lo", 3)], undefined],
    ["a later whole part wins", [whole("He"), delta("o", 4), whole("Hello")], [["Hello", { start: 1 }]]],
    ["surrogate pairs count as two", [whole("😀"), delta("!", 2)], [["😀!", { start: 1 }]]],
  ])("%s", (_name, events, expected) => expect(textAfter(events as ServerEvent[])).toEqual(expected));
});
