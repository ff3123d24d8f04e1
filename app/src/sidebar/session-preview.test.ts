import { describe, expect, it, vi } from "vitest";
import { unseenDot } from "./project-icon";
import type { MessageInfo, MessagePart } from "../context/global-sync/types";
import { previewMessages, selectPreviewMessage, sessionAgentColor } from "./session-preview";

describe("session preview", () => {
  it("lists user messages labelled by their first plain text part", () => {
    const messages = [
      { id: "m1", sessionID: "s", role: "user", summary: { diffs: [{ additions: 2, deletions: 1 }] } },
      { id: "m2", sessionID: "s", role: "assistant" },
      { id: "m3", sessionID: "s", role: "user" },
      { id: "m4", sessionID: "s", role: "user" },
    ] as MessageInfo[];
    const parts: Record<string, MessagePart[]> = {
      m1: [
        { id: "p0", sessionID: "s", messageID: "m1", type: "file", mime: "text/plain", url: "file:///notes.txt" },
        { id: "p1", sessionID: "s", messageID: "m1", type: "text", text: "context", synthetic: true },
        { id: "p2", sessionID: "s", messageID: "m1", type: "text", text: "skipped", ignored: true },
        { id: "p3", sessionID: "s", messageID: "m1", type: "text", text: "Fix the build" },
        { id: "p4", sessionID: "s", messageID: "m1", type: "text", text: "second" },
      ],
      m2: [{ id: "p5", sessionID: "s", messageID: "m2", type: "text", text: "answer" }],
      m3: [{ id: "p6", sessionID: "s", messageID: "m3", type: "text", text: "synthetic only", synthetic: true }],
    };
    expect(previewMessages(messages, parts)).toEqual([
      { id: "m1", label: "Fix the build", summary: { diffs: [{ additions: 2, deletions: 1 }] } },
      { id: "m3", label: undefined, summary: undefined },
      { id: "m4", label: undefined, summary: undefined },
    ]);
    expect(previewMessages(undefined, {})).toEqual([]);
  });

  it("moves the hash for a message of the open session and hands over one of another session", () => {
    const make = () => ({ storage: { setItem: vi.fn() }, replaceHash: vi.fn(), navigate: vi.fn() });
    const target = { sessionId: "ses_1", messageId: "msg_9", href: "/L3A/session/ses_1" };

    const same = make();
    selectPreviewMessage(target, "ses_1", same);
    expect(same.replaceHash).toHaveBeenCalledWith("#message-msg_9");
    expect(same.storage.setItem).not.toHaveBeenCalled();
    expect(same.navigate).not.toHaveBeenCalled();

    for (const route of ["ses_2", undefined]) {
      const other = make();
      selectPreviewMessage(target, route, other);
      expect(other.storage.setItem).toHaveBeenCalledWith("fernwick.pendingMessage", "ses_1|msg_9");
      expect(other.navigate).toHaveBeenCalledWith("/L3A/session/ses_1");
      expect(other.replaceHash).not.toHaveBeenCalled();
    }
  });
});

describe("project unread dot", () => {
  it.each([
    [[], undefined],
    [[{ type: "turn-complete" }], "unseen"],
    [[{ type: "turn-complete" }, { type: "error" }], "error"],
  ] as const)("%j shows %s", (unseen, dot) => expect(unseenDot(unseen)).toBe(dot));

  it("colours a row's status by the agent of the session's last user message", () => {
    const user = (id: string, agent?: unknown) => ({ id, sessionID: "s", role: "user", agent }) as MessageInfo;
    const answer = { id: "a", sessionID: "s", role: "assistant", agent: "plan" } as MessageInfo;
    const agents = [{ name: "build" }, { name: "reviewer", color: "#ff8800" }, { name: "plan", color: "" }];
    const cases: Array<[string, Parameters<typeof sessionAgentColor>[0], string | undefined]> = [
      ["no messages loaded", undefined, undefined],
      ["no user message", [answer], undefined],
      ["a built-in agent's token", [user("1", "build")], "var(--icon-agent-build-base)"],
      [
        "the last user message counts, answers do not",
        [user("1", "reviewer"), user("2", "build"), answer],
        "var(--icon-agent-build-base)",
      ],
      ["a configured colour wins", [user("1", "build"), user("2", "reviewer")], "#ff8800"],
      ["an empty configured colour falls back to the token", [user("1", "plan")], "var(--icon-agent-plan-base)"],
      ["an agent without a colour", [user("1", "custom")], undefined],
      ["a message without an agent", [user("1", "build"), user("2")], undefined],
    ];
    for (const [name, messages, color] of cases) expect(sessionAgentColor(messages, agents), name).toBe(color);
  });
});
