import { describe, expect, it } from "vitest";

import { decodeXmlText, escapeHtml } from "./escape-html";
import { previewKind } from "./index";
import { rewriteButtonPosition } from "./word-document";

describe("previewKind", () => {
  it.each([
    ["report.docx", "word"],
    ["old/Report.DOC", "word"],
    ["data.xlsx", "spreadsheet"],
    ["legacy.xls", "spreadsheet"],
    ["deck.pptx", "presentation"],
    ["deck.ppt", "presentation"],
    ["paper.pdf", "pdf"],
    ["flow.drawio", "drawio"],
    ["flow.drawio.xml", "drawio"],
    ["知舟Demo/计划.docx", "word"],
    ["notes.xml", undefined],
    ["docx", undefined],
    ["archive.docx.zip", undefined],
    ["image.png", undefined],
  ])("%s -> %s", (path, kind) => expect(previewKind(path)).toBe(kind));
});

describe("escaping and decoding text", () => {
  it("escapes the four characters HTML needs", () => {
    expect(escapeHtml(`<a href="x">R&D</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;R&amp;D&lt;/a&gt;");
  });

  it.each([
    ["R&amp;D", "R&D"],
    ["&lt;b&gt; &quot;q&quot; &apos;s&apos;", `<b> "q" 's'`],
    ["&#20013;&#x6587;", "中文"],
    ["&amp;lt;", "&lt;"],
    ["&unknown; &#0; &#x110000;", "&unknown; &#0; &#x110000;"],
  ])("decodes %s", (text, decoded) => expect(decodeXmlText(text)).toBe(decoded));
});

describe("rewrite button position", () => {
  it.each([
    [{ bottom: 100, left: 200 }, 800, { top: 106, left: 200 }],
    // Near the window's bottom it stays 44 px above the edge.
    [{ bottom: 790, left: 200 }, 800, { top: 756, left: 200 }],
    [{ bottom: 100, left: -20 }, 800, { top: 106, left: 8 }],
  ])("%j in a window %i high", (rect, height, position) =>
    expect(rewriteButtonPosition(rect, height)).toEqual(position),
  );
});
