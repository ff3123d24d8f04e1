import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { highlightCode, highlightCodeBlocks } from "./highlight";
import { stallHighlighting, stopHighlighterClock } from "./highlight-test-support";

const textOf = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  return Array.from(div.querySelectorAll("pre")).map((pre) => pre.textContent);
};

const coloured = (html: string) => html.includes("var(--syntax-keyword)");

beforeEach(() => {
  stopHighlighterClock();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("highlightCodeBlocks", () => {
  it("returns HTML without code blocks unchanged", async () => {
    expect(await highlightCodeBlocks("<p>no code</p>")).toEqual({ html: "<p>no code</p>", partial: false });
  });

  it("shows escaped text exactly as written, and never expands replacement patterns", async () => {
    const { html } = await highlightCodeBlocks(
      "<pre><code>&amp;lt; &amp;quot; $&amp; $' $` $1\n</code></pre>\n<p>after</p>",
    );
    expect(textOf(html)).toEqual(["&lt; &quot; $& $' $` $1\n"]);
    expect(html).toContain("<p>after</p>");
  });

  it("highlights two identical blocks once each, in place", async () => {
    const block = '<pre><code class="language-ts">const a = 1;\n</code></pre>\n';
    const { html } = await highlightCodeBlocks(`<p>1</p>\n${block}<p>2</p>\n${block}`);
    expect(html.match(/class="shiki/g)?.length).toBe(2);
    expect(html.indexOf("<p>2</p>")).toBeGreaterThan(html.indexOf("shiki"));
    expect(textOf(html)).toEqual(["const a = 1;\n", "const a = 1;\n"]);
  });

  it.each([
    ["ts", true],
    ["not-a-language", false],
  ])("language %s is highlighted with colours: %s", async (lang, withColours) => {
    const { html } = await highlightCodeBlocks(`<pre><code class="language-${lang}">const a = "x";\n</code></pre>`);
    expect(html).toContain('class="shiki');
    expect(coloured(html)).toBe(withColours);
  });
});

describe("a code block cut short by the line time limit", () => {
  it("is shown with all its text but not kept, and comes out fully coloured the next time", async () => {
    const cut = '<pre><code class="language-ts">const cutOnce = 1;\n</code></pre>\n';
    const other = '<pre><code class="language-ts">const notCut = 2;\n</code></pre>\n';
    const colouring = await stallHighlighting(1);

    const first = await highlightCodeBlocks(cut + other);
    expect(first.partial).toBe(true);
    const [cutHtml, otherHtml] = first.html.split("</pre>");
    expect(coloured(cutHtml)).toBe(false);
    expect(coloured(otherHtml)).toBe(true);
    expect(textOf(first.html)).toEqual(["const cutOnce = 1;\n", "const notCut = 2;\n"]);

    const second = await highlightCodeBlocks(cut + other);
    expect(second.partial).toBe(false);
    expect(second.html.match(/var\(--syntax-keyword\)/g)?.length).toBe(2);
    // Only the cut block was highlighted again; the other one and now this one are kept.
    expect(colouring).toHaveBeenCalledTimes(3);
    expect(await highlightCodeBlocks(cut + other)).toEqual(second);
    expect(colouring).toHaveBeenCalledTimes(3);
  });

  it("stays partial however often it is cut, and is kept once it comes out in time", async () => {
    const code = "const cutOften = 1;\n";
    const colouring = await stallHighlighting(4);
    const renderings = [];
    for (let i = 0; i < 6; i++) renderings.push(await highlightCode(code, "ts"));
    expect(renderings.map((rendering) => [rendering.partial, coloured(rendering.html)])).toEqual([
      ...Array<[boolean, boolean]>(4).fill([true, false]),
      [false, true],
      [false, true],
    ]);
    // The last one came from the cache.
    expect(colouring).toHaveBeenCalledTimes(5);
  });
});
