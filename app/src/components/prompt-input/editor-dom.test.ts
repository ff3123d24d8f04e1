import { afterEach, describe, expect, it } from "vitest";
import type { PromptPart } from "../../context/prompt/prompt";
import {
  createTextFragment,
  getCursorPosition,
  isNormalizedEditor,
  parseFromDOM,
  promptText,
  renderEditor,
  setCursorPosition,
  ZWSP,
} from "./editor-dom";

const pill = (type: "file" | "agent", value: string) =>
  type === "file"
    ? `<span contenteditable="false" data-type="file" data-path="${value}">@${value}</span>`
    : `<span contenteditable="false" data-type="agent" data-name="${value}">@${value}</span>`;

function editorWith(html: string): HTMLDivElement {
  const editor = document.createElement("div");
  editor.contentEditable = "true";
  editor.innerHTML = html;
  document.body.appendChild(editor);
  return editor;
}

afterEach(() => document.body.replaceChildren());

function withOffsets(parts: Array<Record<string, string>>): PromptPart[] {
  let offset = 0;
  return parts.map((part) => {
    const start = offset;
    offset += part.content.length;
    return { ...part, start, end: offset } as unknown as PromptPart;
  });
}

const text = (content: string, start: number): PromptPart => ({
  type: "text",
  content,
  start,
  end: start + content.length,
});

describe("parseFromDOM", () => {
  it.each<[string, string, PromptPart[]]>([
    ["an empty editor is the empty prompt", "", [text("", 0)]],
    ["plain text", "hello", [text("hello", 0)]],
    ["line breaks become newlines", "a<br>b", [text("a\nb", 0)]],
    ["zero-width spaces are dropped", `a<br>${ZWSP}<br>b`, [text("a\n\nb", 0)]],
    ["a lone zero-width space is nothing", `${ZWSP}<br>${ZWSP}`, [text("\n", 0)]],
    ["carriage returns are normalised", "a\r\nb\rc", [text("a\nb\nc", 0)]],
    [
      "a file pill between texts",
      `see ${pill("file", "src/a b.ts")} now`,
      [
        text("see ", 0),
        { type: "file", path: "src/a b.ts", content: "@src/a b.ts", start: 4, end: 15 },
        text(" now", 15),
      ],
    ],
    [
      "an agent pill first",
      `${pill("agent", "explore")} go`,
      [{ type: "agent", name: "explore", content: "@explore", start: 0, end: 8 }, text(" go", 8)],
    ],
    ["browser wrapper divs are lines", "<div>one</div><div>two</div>", [text("one\ntwo", 0)]],
    ["a paragraph wrapper with a break inside", "<p>one<br></p><p>two</p>", [text("one\n\ntwo", 0)]],
    ["an unknown element is walked", "<b>bold</b> text", [text("bold text", 0)]],
  ])("%s", (_name, html, expected) => {
    expect(parseFromDOM(editorWith(html))).toEqual(expected);
  });

  it("reads back what renderEditor drew", () => {
    const parts = withOffsets([
      { type: "text", content: "line one\n\n" },
      { type: "file", path: "docs/设计 #1?.md", content: "@docs/设计 #1?.md" },
      { type: "text", content: " and " },
      { type: "agent", name: "plan", content: "@plan" },
      { type: "text", content: "\nend" },
    ]);
    const editor = editorWith("");
    renderEditor(editor, parts);
    expect(isNormalizedEditor(editor)).toBe(true);
    expect(parseFromDOM(editor)).toEqual(parts);
  });
});

describe("createTextFragment", () => {
  it.each([
    ["one line", "abc", ["abc"]],
    ["a trailing break holds a zero-width space", "abc\n", ["abc", "BR", ZWSP]],
    ["a break alone", "\n", [ZWSP, "BR", ZWSP]],
    ["an empty line between two", "a\n\nb", ["a", "BR", ZWSP, "BR", "b"]],
    ["empty text adds nothing", "", []],
  ])("%s", (_name, input, nodes) => {
    const fragment = createTextFragment(input);
    expect(Array.from(fragment.childNodes).map((node) => (node.nodeName === "BR" ? "BR" : node.textContent))).toEqual(
      nodes,
    );
  });
});

describe("isNormalizedEditor", () => {
  it.each([
    ["text and breaks", "a<br>b", true],
    ["a zero-width space after a break", `a<br>${ZWSP}`, true],
    ["a first zero-width space before a break", `${ZWSP}<br>b`, true],
    ["a zero-width space inside text", `a${ZWSP}b`, false],
    ["a zero-width space after text, before a break", `a${ZWSP}<br>`, false],
    ["a wrapper div", "<div>a</div>", false],
    ["pills", `${pill("file", "x")} y`, true],
  ])("%s", (_name, html, normal) => {
    expect(isNormalizedEditor(editorWith(html))).toBe(normal);
  });
});

describe("cursor offsets", () => {
  // Each row: the DOM, a character offset, and the text that lies before the caret once it is placed there.
  it.each([
    ["inside text", "hello", 3, "hel"],
    ["after a break lands on the next line", "ab<br>cd", 3, "ab\n"],
    ["on an empty line held by a zero-width space", `ab<br>${ZWSP}<br>cd`, 3, "ab\n"],
    ["right after a pill", `${pill("file", "a.ts")}x`, 5, "@a.ts"],
    ["before a leading pill", `${pill("agent", "plan")} go`, 0, ""],
    ["past the end stops at the end", "abc", 99, "abc"],
    ["past the end after a pill", `x ${pill("file", "b.ts")}`, 99, "x @b.ts"],
  ])("%s", (_name, html, position, before) => {
    const editor = editorWith(html);
    setCursorPosition(editor, position);
    expect(getCursorPosition(editor)).toBe(before.length);
    const all = promptText(parseFromDOM(editor));
    expect(all.slice(0, getCursorPosition(editor))).toBe(before);
  });

  it("is 0 when the selection is outside the editor", () => {
    const editor = editorWith("abc");
    const outside = editorWith("zzz");
    setCursorPosition(outside, 2);
    expect(getCursorPosition(editor)).toBe(0);
  });
});
