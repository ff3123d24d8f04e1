import { describe, expect, it } from "vitest";

import { commentRange } from "./comments";

describe("stored comment ranges", () => {
  it.each([
    [
      "a line range keeps its sides",
      { start: 7, end: 3, side: "deletions" as const },
      { start: 7, end: 3, side: "deletions" },
    ],
    ["a file selection gives its lines", { startLine: 2, startChar: 0, endLine: 4, endChar: 9 }, { start: 2, end: 4 }],
    ["nothing stays nothing", undefined, undefined],
  ])("%s", (_name, selection, range) => expect(commentRange(selection)).toEqual(range));
});
