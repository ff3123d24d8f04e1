import { describe, expect, it } from "vitest";

import { builtinI18n } from "../i18n/context";
import type { MessageInfo, MessagePart } from "../message-part/types";
import {
  answeredQuestionParts,
  computeStatusFromPart,
  findUserMessage,
  hasToolParts,
  lastUserMessageID,
  requestPart,
  responsePart,
  retryMessage,
  retrySeconds,
  shellTurnPart,
  statusPart,
  turnAssistantMessages,
  turnError,
  turnSummaryMarkdown,
} from "./derive";
import { assistant, other, reasoning, text, tool, user } from "./fixtures";

const t = builtinI18n.t;
const partsFrom = (table: Record<string, MessagePart[]>) => (id: string) => table[id] ?? [];

describe("turn messages", () => {
  // Two turns; a stray assistant message answering another prompt sits inside the first one.
  const messages: MessageInfo[] = [
    user("msg_01"),
    assistant("msg_02", "msg_01"),
    assistant("msg_03", "msg_99"),
    assistant("msg_04", "msg_01", { error: { data: { message: "aborted" } } }),
    user("msg_05"),
    assistant("msg_06", "msg_05"),
  ];

  it.each([
    ["msg_01", ["msg_02", "msg_04"]],
    ["msg_05", ["msg_06"]],
  ])("the turn of %s holds its own answers up to the next prompt", (id, expected) => {
    const found = findUserMessage(messages, id)!;
    expect(turnAssistantMessages(messages, found.index).map((m) => m.id)).toEqual(expected);
  });

  it.each([
    ["msg_02", "an assistant message opens no turn"],
    ["msg_00", "a message the store does not hold"],
  ])("%s: %s", (id) => {
    expect(findUserMessage(messages, id)).toBeUndefined();
  });

  it("takes the first assistant error of the turn, and the last user message of the session", () => {
    expect(turnError(turnAssistantMessages(messages, 0))?.data?.message).toBe("aborted");
    expect(turnError(turnAssistantMessages(messages, 4))).toBeUndefined();
    expect(lastUserMessageID(messages)).toBe("msg_05");
    expect(lastUserMessageID([])).toBeUndefined();
  });
});

describe("response part and tool parts", () => {
  const a1 = assistant("msg_2", "msg_1");
  const a2 = assistant("msg_3", "msg_1");
  it.each([
    [
      "the newest text of the newest message",
      {
        msg_2: [text("p1", "msg_2", "first")],
        msg_3: [text("p2", "msg_3", "a"), tool("p3", "msg_3", "read"), text("p4", "msg_3", "b")],
      },
      "p4",
    ],
    [
      "an earlier message's text when the last has none",
      { msg_2: [text("p1", "msg_2", "x")], msg_3: [tool("p2", "msg_3", "bash")] },
      "p1",
    ],
    ["nothing without text parts", { msg_2: [reasoning("p1", "msg_2", "hm")], msg_3: [] }, undefined],
  ])("%s", (_, table, expected) => {
    expect(responsePart([a1, a2], partsFrom(table as Record<string, MessagePart[]>))?.id).toBe(expected);
  });

  it("sees tool parts in any message of the turn", () => {
    expect(hasToolParts([a1, a2], partsFrom({ msg_3: [tool("p", "msg_3", "read")] }))).toBe(true);
    expect(hasToolParts([a1, a2], partsFrom({ msg_2: [text("p", "msg_2", "x")] }))).toBe(false);
  });
});

describe("a turn's summary Markdown", () => {
  const messages: MessageInfo[] = [
    user("msg_1"),
    assistant("msg_2", "msg_1"),
    user("msg_3"),
    assistant("msg_4", "msg_3"),
    user("msg_5"),
    user("msg_6"),
    assistant("msg_7", "msg_6"),
  ];
  const parts = partsFrom({
    msg_2: [
      text("p1", "msg_2", "draft"),
      text("p2", "msg_2", "\n  Changed /home/u/proj/src/a.ts and /home/u/other/b.ts.\n"),
    ],
    msg_4: [tool("p3", "msg_4", "read")],
    msg_7: [text("p4", "msg_7", "  \n ")],
  });
  it.each([
    [
      "the answer, trimmed, with project paths shortened, cached under its part",
      "msg_1",
      { text: "Changed /src/a.ts and /home/u/other/b.ts.", cacheKey: "p2" },
    ],
    ["nothing for a turn without text", "msg_3", undefined],
    ["nothing for a turn without an answer yet", "msg_5", undefined],
    ["nothing for a blank answer", "msg_6", undefined],
    ["nothing for a message that opens no turn", "msg_2", undefined],
  ])("%s", (_, id, expected) => {
    expect(turnSummaryMarkdown(messages, parts, id, "/home/u/proj/")).toEqual(expected);
  });
});

describe("computeStatusFromPart", () => {
  it.each([
    [tool("p", "m", "task"), "Delegating work"],
    [tool("p", "m", "todowrite"), "Planning next steps"],
    [tool("p", "m", "todoread"), "Planning next steps"],
    [tool("p", "m", "read"), "Gathering context"],
    [tool("p", "m", "glob"), "Searching the codebase"],
    [tool("p", "m", "grep"), "Searching the codebase"],
    [tool("p", "m", "list"), "Searching the codebase"],
    [tool("p", "m", "webfetch"), "Searching the web"],
    [tool("p", "m", "edit"), "Making edits"],
    [tool("p", "m", "write"), "Making edits"],
    [tool("p", "m", "bash"), "Running commands"],
    [tool("p", "m", "question"), undefined],
    [reasoning("p", "m", "  \n**Planning the fix** then more **bold**"), "Thinking - Planning the fix"],
    [reasoning("p", "m", "**  padded  **"), "Thinking - padded"],
    [reasoning("p", "m", "Some thought with **bold** later"), "Thinking"],
    [reasoning("p", "m", "**unclosed"), "Thinking"],
    [text("p", "m", "answer"), "Gathering thoughts"],
    [other("p", "m", "step-start"), undefined],
    [undefined, undefined],
  ])("%j reads %j", (part, expected) => {
    expect(computeStatusFromPart(part, t)).toBe(expected);
  });
});

describe("statusPart", () => {
  const turn = [assistant("msg_2", "msg_1")];
  const runningTask = tool("p2", "msg_2", "task", { status: "running", metadata: { sessionId: "ses_child" } });

  it("is the newest part of the turn", () => {
    const parts = partsFrom({ msg_2: [text("p1", "msg_2", "x"), tool("p2", "msg_2", "read")] });
    expect(statusPart(turn, parts, () => [])?.id).toBe("p2");
  });

  it("follows a running task into its child session's newest assistant part", () => {
    const parts = partsFrom({
      msg_2: [runningTask, text("p3", "msg_2", "after")],
      msg_c2: [text("c1", "msg_c2", "x"), tool("c2", "msg_c2", "read")],
      msg_c3: [],
    });
    const child = [user("msg_c1"), assistant("msg_c2", "msg_c1"), assistant("msg_c3", "msg_c1")];
    const part = statusPart(turn, parts, (id) => (id === "ses_child" ? child : []));
    expect(computeStatusFromPart(part, t)).toBe("Gathering context");
  });

  it("falls back to the turn's newest part while the child has no assistant part yet", () => {
    const parts = partsFrom({ msg_2: [runningTask] });
    expect(
      computeStatusFromPart(
        statusPart(turn, parts, () => [user("msg_c1")]),
        t,
      ),
    ).toBe("Delegating work");
  });

  it("ignores a finished task", () => {
    const done = tool("p2", "msg_2", "task", { status: "completed", metadata: { sessionId: "ses_child" } });
    const parts = partsFrom({ msg_2: [done], msg_c2: [tool("c1", "msg_c2", "read")] });
    expect(statusPart(turn, parts, () => [assistant("msg_c2", "x")])?.id).toBe("p2");
  });
});

describe("pending requests and answered questions", () => {
  const turn = [assistant("msg_2", "msg_1"), assistant("msg_3", "msg_1")];
  const parts = partsFrom({
    msg_2: [tool("p1", "msg_2", "bash", {}, "call_a")],
    msg_3: [
      tool("p2", "msg_3", "question", { metadata: { answers: [["Yes"]] } }, "call_b"),
      tool("p3", "msg_3", "question", { metadata: { answers: [] } }, "call_c"),
      tool("p4", "msg_3", "question", { metadata: {} }, "call_d"),
    ],
  });

  it.each([
    [
      "a request naming a tool of this turn",
      { id: "per_1", sessionID: "s", tool: { messageID: "msg_2", callID: "call_a" } },
      "p1",
    ],
    [
      "a request of another turn's message",
      { id: "per_1", sessionID: "s", tool: { messageID: "msg_9", callID: "call_a" } },
      undefined,
    ],
    [
      "a request with an unknown call",
      { id: "per_1", sessionID: "s", tool: { messageID: "msg_2", callID: "call_x" } },
      undefined,
    ],
    ["a request without a tool", { id: "per_1", sessionID: "s" }, undefined],
    ["no request", undefined, undefined],
  ])("%s", (_, request, expected) => {
    expect(requestPart(request, turn, parts)?.part.id).toBe(expected);
  });

  it("keeps only question cards with answers", () => {
    expect(answeredQuestionParts(turn, parts).map((entry) => entry.part.id)).toEqual(["p2"]);
  });
});

describe("shellTurnPart", () => {
  const shellUser = [text("u1", "msg_1", "ls", { synthetic: true })];
  const one = [assistant("msg_2", "msg_1")];
  it.each([
    ["a synthetic prompt answered by one bash call", shellUser, one, { msg_2: [tool("b", "msg_2", "bash")] }, "b"],
    ["a typed prompt", [text("u1", "msg_1", "ls")], one, { msg_2: [tool("b", "msg_2", "bash")] }, undefined],
    [
      "two parts in the answer",
      shellUser,
      one,
      { msg_2: [tool("b", "msg_2", "bash"), text("x", "msg_2", "x")] },
      undefined,
    ],
    ["another tool", shellUser, one, { msg_2: [tool("b", "msg_2", "read")] }, undefined],
    [
      "two assistant messages",
      shellUser,
      [...one, assistant("msg_3", "msg_1")],
      { msg_2: [tool("b", "msg_2", "bash")] },
      undefined,
    ],
    ["an empty prompt", [], one, { msg_2: [tool("b", "msg_2", "bash")] }, undefined],
  ])("%s", (_, userParts, assistants, table, expected) => {
    expect(shellTurnPart(userParts, assistants, partsFrom(table))?.id).toBe(expected);
  });
});

describe("retry line", () => {
  it.each([
    ["x".repeat(60), "x".repeat(60)],
    ["x".repeat(61), `${"x".repeat(60)}...`],
    [undefined, ""],
  ])("a message of %j shows %j", (message, expected) => {
    expect(retryMessage(message)).toBe(expected);
  });

  it.each([
    [10_400, 10_000, 0],
    [12_600, 10_000, 3],
    [5_000, 10_000, 0], // the next attempt is already due
    [undefined, 10_000, 0],
  ])("next %j at %j leaves %j s", (next, now, seconds) => {
    expect(retrySeconds(next, now)).toBe(seconds);
  });
});
