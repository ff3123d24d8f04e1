import { describe, expect, it } from "vitest";
import { extractPromptFromParts, relativePath, selectionFromFileUrl } from "./extract-prompt";

describe("paths made relative to the project folder", () => {
  it.each([
    ["/a/proj/src/x.ts", "/a/proj", "src/x.ts"],
    ["/a/proj/src/x.ts", "/a/proj/", "src/x.ts"],
    ["/a/project2/x", "/a/proj", "/a/project2/x"], // a longer sibling name is not inside the folder
    ["/a/proj", "/a/proj", ""],
    ["src/x.ts", "/a/proj", "src/x.ts"],
    ["/a/proj/x", undefined, "/a/proj/x"],
  ])("%s under %s is %j", (path, directory, expected) => expect(relativePath(path, directory)).toBe(expected));
});

describe("editor content rebuilt from a message", () => {
  const text = (value: string, extra = {}) => ({ type: "text", text: value, ...extra });
  const file = (value: string, start: number, end: number, extra = {}) => ({
    type: "file",
    source: { path: "/p/src/a.ts", text: { value, start, end } },
    ...extra,
  });
  const agent = (value: string, start: number, end: number) => ({
    type: "agent",
    name: "build",
    source: { value, start, end },
  });

  it("splits the text around file and agent mentions", () => {
    const parts = [text("see @src/a.ts and @build"), agent("@build", 18, 24), file("@src/a.ts", 4, 13)];
    expect(extractPromptFromParts(parts, { directory: "/p" })).toEqual([
      { type: "text", content: "see ", start: 0, end: 4 },
      { type: "file", content: "@src/a.ts", path: "src/a.ts", start: 4, end: 13 },
      { type: "text", content: " and ", start: 13, end: 18 },
      { type: "agent", content: "@build", name: "build", start: 18, end: 24 },
    ]);
  });

  it("finds a mention whose offsets are stale and drops one that is not in the text", () => {
    const parts = [text("open @src/a.ts now"), file("@src/a.ts", 0, 9), file("@gone.ts", 1, 9)];
    const rebuilt = extractPromptFromParts(parts);
    expect(rebuilt.map((part) => (part.type === "image" ? "" : part.content))).toEqual(["open ", "@src/a.ts", " now"]);
  });

  it("takes the longest ordinary text part, and keeps pasted pictures after the text", () => {
    const parts = [
      text("a much longer synthetic text", { synthetic: true }),
      text("hi"),
      { type: "file", id: "prt_1", url: "data:image/png;base64,AAAA", mime: "image/png" },
    ];
    expect(extractPromptFromParts(parts, { attachmentName: "attachment" })).toEqual([
      { type: "text", content: "hi", start: 0, end: 2 },
      { type: "image", id: "prt_1", filename: "attachment", mime: "image/png", dataUrl: "data:image/png;base64,AAAA" },
    ]);
  });

  it("gives one empty text part for a message without text", () => {
    expect(extractPromptFromParts([])).toEqual([{ type: "text", content: "", start: 0, end: 0 }]);
  });

  it.each([
    ["file:///p/a.ts?start=10&end=20", { startLine: 10, endLine: 20, startChar: 0, endChar: 0 }],
    ["file:///p/a.ts?end=5", { startLine: 0, endLine: 5, startChar: 0, endChar: 0 }],
    ["file:///p/a.ts?start=x", undefined],
    ["file:///p/a.ts", undefined],
  ])("reads the selection of %s", (url, selection) => expect(selectionFromFileUrl(url)).toEqual(selection));
});
