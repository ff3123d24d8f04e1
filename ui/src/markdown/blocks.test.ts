import { Marked } from "marked";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { blockEnds, createBlockFinisher } from "./blocks";
import { highlightCodeBlocks } from "./highlight";
import { stopHighlighterClock } from "./highlight-test-support";
import { makeNativePipeline } from "./marked-context";
import { renderMathExpressions } from "./math";
import { sanitize, sanitizeSource } from "./sanitize";

beforeAll(() => Promise.all([import("./highlight"), import("./math"), import("./sanitize")]), 30_000);

// The outermost blocks of converted HTML, as blockEnds cuts it.
function blocks(html: string) {
  const ends = blockEnds(html);
  return ends.map((end, i) => html.slice(i ? ends[i - 1] : 0, end));
}

describe("blockEnds", () => {
  it.each([
    ["one paragraph", ["<p>a</p>\n"]],
    ["blocks as the shell writes them", ["<h2>T</h2>\n", '<p>a <a href="x">b</a></p>\n', "<hr />\n", "<p>c</p>\n"]],
    [
      "a list with task marks, its items inside it",
      ['<ul>\n<li><input type="checkbox" disabled="" /> a</li>\n<li>b<br>c</li>\n</ul>\n', "<p>d</p>\n"],
    ],
    ["a code block whose text holds escaped tags", ["<pre><code>&lt;div&gt;\n\n</code></pre>\n", "<p>x</p>\n"]],
    ["a table", ["<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n", "<p>x</p>"]],
  ])("%s", (_name, expected) => {
    expect(blocks(expected.join(""))).toEqual(expected);
  });

  it.each([
    ["text between blocks", "<p>a</p>\nloose\n<p>b</p>\n"],
    ["an element left open", "<p>a</p>\n<div><p>b</p>\n"],
    ["a stray closing tag", "<p>a</p>\n</div>\n"],
    ["a void element closed", "<p>a</p>\n</br>\n"],
    ["nothing", ""],
  ])("%s: no blocks", (_name, html) => {
    expect(blockEnds(html)).toEqual([]);
  });
});

// The passes the shell's HTML goes through, on the whole text at once.
async function finishWhole(html: string) {
  return sanitize((await highlightCodeBlocks(renderMathExpressions(sanitizeSource(html)))).html);
}

// A converter in the page's own GFM flavour stands in for the shell's.
const marked = new Marked({ gfm: true, breaks: false, async: false });
const convert = (markdown: string) => marked.parse(markdown) as string;

const paragraph = "The loader reads `config.json` once per start and keeps the result for the session.";

const cases: [string, string][] = [
  ["paragraphs and headings", `# Title\n\n${paragraph}\n\n## Step 2\n\n${paragraph}\n\n${paragraph}`],
  ["a setext heading that takes in the paragraph above it", `${paragraph}\n\nSection\n=======\n\n${paragraph}`],
  ["a list that turns loose", `Steps:\n\n- first\n- second\n\n- third, now loose\n\n${paragraph}`],
  ["nested and ordered lists, task marks", `1. one\n   - a\n   - b\n2. two\n\n- [ ] open\n- [x] done\n\n${paragraph}`],
  [
    "code fences, one left open for a while",
    `${paragraph}\n\n\`\`\`ts\nconst a = 1;\n\nconst b = a * 2;\n\`\`\`\n\n${paragraph}\n\n\`\`\`\nplain\n\`\`\``,
  ],
  ["a table growing by rows", `| field | default |\n|---|---|\n| timeout | 100 |\n| retries | 3 |\n\n${paragraph}`],
  [
    "inline and display math",
    `Energy $E = mc^2$ and\n\n$$\\int_0^1 x\\,dx = \\frac{1}{2}$$\n\nthen $a_i$ costs $5 and $6.`,
  ],
  ["a quote and a rule", `> quoted ${paragraph}\n> more\n\n---\n\n${paragraph}`],
  ["a link defined further down", `See [the docs][d] first.\n\n${paragraph}\n\n[d]: https://example.com/docs`],
  [
    "HTML of its own",
    `<div>\n\n${paragraph}\n\n</div>\n\n<b>bold ${paragraph}\n\n<details><summary>s</summary>\n\nin\n\n</details>`,
  ],
  ["a lone less-than sign", `When a < b and c <= d, or x<5:\n\n${paragraph}\n\n- a <- b\n- 1 << 2`],
  ["tags in code only", `Use \`Array<string>\` here.\n\n\`\`\`html\n<div>\n\n</div>\n\`\`\`\n\n${paragraph}`],
  [
    "links, emphasis and an image",
    `**bold** _it_ ~~gone~~ www.example.com ![alt](https://x.test/p.png)\n\n${paragraph}`,
  ],
];

describe("a growing text finished block by block", () => {
  // A line cut short by the highlighter's time limit would be finished again, and in full, when the
  // whole is finished for comparison.
  beforeEach(() => {
    stopHighlighterClock();
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each(cases)("%s: each conversion as the whole finished at once", async (_name, text) => {
    const pipeline = makeNativePipeline(async (markdown) => convert(markdown));
    // As a stream delivers it: a few characters at a time, then the whole.
    const lengths = [...Array.from({ length: Math.ceil(text.length / 7) }, (_, i) => i * 7), text.length];
    for (const length of lengths) {
      const markdown = text.slice(0, length);
      expect((await pipeline(markdown)).html, `after ${length} characters`).toBe(await finishWhole(convert(markdown)));
    }
  });

  it("finishes only the blocks that changed once the text has been seen", async () => {
    const pieces: string[] = [];
    const finish = createBlockFinisher((html) => {
      pieces.push(html);
      return { html: html.toUpperCase(), partial: false };
    });
    const grow = async (text: string) => {
      pieces.length = 0;
      const html = convert(text);
      expect(await finish(text, html)).toEqual({ html: html.toUpperCase(), partial: false });
      return [...pieces];
    };
    expect(await grow("a\n\nb")).toEqual(["<p>a</p>\n<p>b</p>\n"]);
    expect(await grow("a\n\nbb")).toEqual(["<p>a</p>\n", "<p>bb</p>\n"]);
    expect(await grow("a\n\nbbb")).toEqual(["<p>bbb</p>\n"]);
    expect(await grow("a\n\nbbb\n\nc")).toEqual(["<p>bbb</p>\n", "<p>c</p>\n"]);
    expect(await grow("a\n\nbbb\n\ncc")).toEqual(["<p>cc</p>\n"]);
    // A change above the last block starts from where the text differs.
    expect(await grow("A\n\nbbb\n\ncc")).toEqual(["<p>A</p>\n<p>bbb</p>\n<p>cc</p>\n"]);
    // A lone "<" is text; a text that may hold tags of its own is always finished whole.
    expect(await grow("a\n\nbbb\n\ncc < d")).toEqual(["<p>cc &lt; d</p>\n"]);
    expect(await grow("a\n\nbbb\n\n<i>c</i>")).toEqual(["<p>a</p>\n<p>bbb</p>\n<p><i>c</i></p>\n"]);
    expect(await grow("a\n\nbbb\n\n</x")).toEqual(["<p>a</p>\n<p>bbb</p>\n<p>&lt;/x</p>\n"]);
  });

  it("keeps no partial piece: it is finished again at the next conversion, until it comes out in full", async () => {
    // The pieces holding one of these blocks come out partial, as a code block cut short does.
    const cut = new Set<string>();
    const pieces: string[] = [];
    const finish = createBlockFinisher((html) => {
      pieces.push(html);
      return { html, partial: [...cut].some((block) => html.includes(block)) };
    });
    const grow = async (text: string) => {
      pieces.length = 0;
      const { partial } = await finish(text, convert(text));
      return { partial, pieces: [...pieces] };
    };
    cut.add("<p>a</p>");
    expect(await grow("a\n\nb")).toEqual({ partial: true, pieces: ["<p>a</p>\n<p>b</p>\n"] });
    expect(await grow("a\n\nbb")).toEqual({ partial: true, pieces: ["<p>a</p>\n", "<p>bb</p>\n"] });
    cut.clear();
    expect(await grow("a\n\nbbb")).toEqual({ partial: false, pieces: ["<p>a</p>\n", "<p>bbb</p>\n"] });
    expect(await grow("a\n\nbbbb")).toEqual({ partial: false, pieces: ["<p>bbbb</p>\n"] });
    // Blocks settled after a kept head: a partial one is finished again too.
    cut.add("<p>c</p>");
    expect(await grow("a\n\nbbbb\n\nc\n\nd")).toEqual({
      partial: true,
      pieces: ["<p>bbbb</p>\n<p>c</p>\n", "<p>d</p>\n"],
    });
    cut.clear();
    expect(await grow("a\n\nbbbb\n\nc\n\ndd")).toEqual({
      partial: false,
      pieces: ["<p>bbbb</p>\n<p>c</p>\n", "<p>dd</p>\n"],
    });
    expect(await grow("a\n\nbbbb\n\nc\n\nddd")).toEqual({ partial: false, pieces: ["<p>ddd</p>\n"] });
  });
});
