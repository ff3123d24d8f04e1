import { describe, expect, it, vi } from "vitest";
import { unseenDot } from "./project-icon";
import { previewMessages, selectPreviewMessage } from "./session-preview";

describe("session preview", () => {
  it("lists user messages labelled by their first plain text part", () => {
    const messages = [
      { id: "m1", sessionID: "s", role: "user", summary: { diffs: [{ additions: 2, deletions: 1 }] } },
      { id: "m2", sessionID: "s", role: "assistant" },
      { id: "m3", sessionID: "s", role: "user" },
      { id: "m4", sessionID: "s", role: "user" },
    ];
    const parts = {
      m1: [
        { id: "p0", messageID: "m1", type: "file" },
        { id: "p1", messageID: "m1", type: "text", text: "context", synthetic: true },
        { id: "p2", messageID: "m1", type: "text", text: "skipped", ignored: true },
        { id: "p3", messageID: "m1", type: "text", text: "Fix the build" },
        { id: "p4", messageID: "m1", type: "text", text: "second" },
      ],
      m2: [{ id: "p5", messageID: "m2", type: "text", text: "answer" }],
      m3: [{ id: "p6", messageID: "m3", type: "text", text: "synthetic only", synthetic: true }],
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
});
