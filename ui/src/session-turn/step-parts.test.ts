import { describe, expect, it } from "vitest";

import { visibleAssistantParts } from "../message-part/assistant-message";
import { stepParts } from "./assistant-message-item";
import { other, reasoning, text, tool } from "./fixtures";

const parts = [
  reasoning("p1", "m", "why"),
  text("p2", "m", "first"),
  tool("p3", "m", "read"),
  tool("p4", "m", "todoread"),
  other("p5", "m", "step-finish"),
  text("p6", "m", "final"),
];
const ids = (list: readonly { id: string }[]) => list.map((part) => part.id);

describe("which parts a step shows", () => {
  it.each([
    ["while working: everything", {}, ["p1", "p2", "p3", "p4", "p5", "p6"]],
    ["idle: reasoning leaves", { hideReasoning: true }, ["p2", "p3", "p4", "p5", "p6"]],
    [
      "idle with a summary: the answer leaves too",
      { hideReasoning: true, hideResponsePart: true, responsePartId: "p6" },
      ["p2", "p3", "p4", "p5"],
    ],
    [
      "the answer is another message's: this message keeps its text",
      { hideResponsePart: true, responsePartId: "p9" },
      ["p1", "p2", "p3", "p4", "p5", "p6"],
    ],
    [
      "only the last text can be the answer",
      { hideResponsePart: true, responsePartId: "p2" },
      ["p1", "p2", "p3", "p4", "p5", "p6"],
    ],
  ])("%s", (_, options, expected) => {
    expect(ids(stepParts(parts, options))).toEqual(expected);
  });

  it("an assistant message draws every part but to-do reads (other types render nothing themselves)", () => {
    expect(ids(visibleAssistantParts(parts))).toEqual(["p1", "p2", "p3", "p5", "p6"]);
  });
});
