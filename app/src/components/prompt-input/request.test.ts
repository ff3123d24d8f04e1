import { describe, expect, it } from "vitest";
import type { ContextItem, PromptPart } from "../../context/prompt/prompt";
import { absolutePath, buildPromptParts, commentNote, fileUrl } from "./request";

const lines = (startLine: number, endLine: number) => ({ startLine, startChar: 0, endLine, endChar: 0 });

describe("file URLs of mentions", () => {
  it.each([
    ["/home/u/proj/src/main.ts", undefined, "file:///home/u/proj/src/main.ts"],
    ["/home/u/my proj/a b.md", undefined, "file:///home/u/my%20proj/a%20b.md"],
    ["/p/issue #12.md", undefined, "file:///p/issue%20%2312.md"],
    ["/p/what?.txt", undefined, "file:///p/what%3F.txt"],
    ["/p/100%.txt", undefined, "file:///p/100%25.txt"],
    ["/项目/设计 文档.md", undefined, "file:///%E9%A1%B9%E7%9B%AE/%E8%AE%BE%E8%AE%A1%20%E6%96%87%E6%A1%A3.md"],
    ["/p/a&b=c+d.txt", lines(3, 5), "file:///p/a%26b%3Dc%2Bd.txt?start=3&end=5"],
    ["/p/x.ts", lines(9, 2), "file:///p/x.ts?start=2&end=9"],
  ])("%s", (path, selection, url) => {
    expect(fileUrl(path, selection)).toBe(url);
    // What the engine does: split off the query, then decode each segment.
    const decoded = url.slice("file://".length).split("?")[0].split("/").map(decodeURIComponent).join("/");
    expect(decoded).toBe(path);
  });

  it.each([
    ["/proj", "src/a.ts", "/proj/src/a.ts"],
    ["/proj/", "src/a.ts", "/proj/src/a.ts"],
    ["/proj", "/etc/hosts", "/etc/hosts"],
    ["/", "a.ts", "/a.ts"],
  ])("the absolute path of %s + %s", (directory, path, absolute) => {
    expect(absolutePath(directory, path)).toBe(absolute);
  });
});

describe("comment notes", () => {
  const item = (selection?: ReturnType<typeof lines>): ContextItem => ({ type: "file", path: "src/a.ts", selection });
  it.each([
    [undefined, "The user made the following comment regarding this file of src/a.ts: tidy"],
    [lines(7, 7), "The user made the following comment regarding line 7 of src/a.ts: tidy"],
    [lines(9, 4), "The user made the following comment regarding lines 4 through 9 of src/a.ts: tidy"],
  ])("%j", (selection, note) => expect(commentNote(item(selection), "tidy")).toBe(note));
});

describe("the parts of an ordinary prompt", () => {
  const prompt: PromptPart[] = [
    { type: "text", content: "compare ", start: 0, end: 8 },
    { type: "file", path: "src/a b.ts", content: "@src/a b.ts", start: 8, end: 19, selection: lines(3, 5) },
    { type: "text", content: " with ", start: 19, end: 25 },
    { type: "agent", name: "explore", content: "@explore", start: 25, end: 33 },
    { type: "image", id: "img1", filename: "shot.png", mime: "image/png", dataUrl: "data:image/png;base64,AAAA" },
  ];
  const context: ContextItem[] = [
    { type: "file", path: "src/a b.ts", selection: lines(3, 5) }, // same as the mention: adds nothing
    {
      type: "file",
      path: "lib/c.ts",
      selection: lines(7, 7),
      comment: "  rename this  ",
      commentID: "c1",
      commentOrigin: "review",
    },
    { type: "file", path: "lib/c.ts", selection: lines(7, 7) }, // same URL as the comment's file part
    { type: "file", path: "/abs/d.ts" },
  ];

  function build() {
    let counter = 0;
    const made: string[] = [];
    const result = buildPromptParts({
      prompt,
      context,
      directory: "/proj",
      makeId: (kind) => {
        const id = `${kind === "message" ? "msg" : "prt"}_${String(++counter).padStart(3, "0")}`;
        made.push(id);
        return id;
      },
    });
    return { result, made };
  }

  it("sends text, mentions, context, agents and images in that order", () => {
    const { result } = build();
    expect(result.text).toBe("compare @src/a b.ts with @explore");
    expect(result.parts.map((part) => [part.type, part.url ?? part.text ?? part.name])).toEqual([
      ["text", "compare @src/a b.ts with @explore"],
      ["file", "file:///proj/src/a%20b.ts?start=3&end=5"],
      ["text", "The user made the following comment regarding line 7 of lib/c.ts: rename this"],
      ["file", "file:///proj/lib/c.ts?start=7&end=7"],
      ["file", "file:///abs/d.ts"],
      ["agent", "explore"],
      ["file", "data:image/png;base64,AAAA"],
    ]);
    expect(result.parts[1]).toMatchObject({
      mime: "text/plain",
      filename: "a b.ts",
      source: { type: "file", path: "/proj/src/a b.ts", text: { value: "@src/a b.ts", start: 8, end: 19 } },
    });
    expect(result.parts[2]).toMatchObject({ synthetic: true });
    expect(result.parts[5]).toMatchObject({ source: { value: "@explore", start: 25, end: 33 } });
  });

  it("makes identifiers so the text part sorts after every other part", () => {
    const { result, made } = build();
    // Mentions, agents, context (note before file), images, then the message, then the text part.
    const byRole = result.parts.map((part) => part.id);
    expect(made).toEqual([
      byRole[1],
      byRole[5],
      byRole[2],
      byRole[3],
      byRole[4],
      byRole[6],
      result.messageID,
      byRole[0],
    ]);
    const sorted = [...result.parts].sort((a, b) => (a.id < b.id ? -1 : 1));
    expect(sorted[sorted.length - 1].type).toBe("text");
    expect(sorted[sorted.length - 1].id).toBe(byRole[0]);
  });
});
