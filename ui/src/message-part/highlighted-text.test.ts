import { describe, expect, it } from "vitest";

import { highlightSegments } from "./highlighted-text";
import type { AgentPart, FilePart } from "./types";

const file = (start: number, end: number): FilePart => ({
  id: `prt_${start}`,
  sessionID: "s",
  messageID: "m",
  type: "file",
  mime: "text/plain",
  source: { text: { value: "", start, end } },
});
const agent = (start: number, end: number): AgentPart => ({
  id: `prt_a${start}`,
  sessionID: "s",
  messageID: "m",
  type: "agent",
  source: { value: "", start, end },
});

const render = (segments: ReturnType<typeof highlightSegments>) =>
  segments.map((s) => (s.kind ? `[${s.kind}:${s.text}]` : s.text)).join("|");

describe("highlightSegments", () => {
  it.each([
    ["no mentions", "hello", [], [], "hello"],
    ["a file mention in the middle", "see @a.ts now", [file(4, 9)], [], "see |[file:@a.ts]| now"],
    [
      "mentions of both kinds, out of order",
      "@plan fix @x.ts",
      [file(10, 15)],
      [agent(0, 5)],
      "[agent:@plan]| fix |[file:@x.ts]",
    ],
    ["a mention at the very end leaves no empty run", "read @x", [file(5, 7)], [], "read |[file:@x]"],
    [
      "an overlapping mention is dropped; its characters stay plain",
      "ab @cdef gh",
      [file(3, 8), file(5, 10)],
      [],
      "ab |[file:@cdef]| gh",
    ],
    [
      "a mention without an end is not a range",
      "x @y",
      [{ ...file(2, 4), source: { text: { value: "@y", start: 2 } } }],
      [],
      "x @y",
    ],
  ])("%s", (_, text, files, agents, expected) => {
    expect(render(highlightSegments(text, files, agents))).toBe(expected);
  });
});
