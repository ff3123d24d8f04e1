import { describe, expect, it } from "vitest";

import { highlightCodeBlocks } from "./highlight";

const textOf = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  return Array.from(div.querySelectorAll("pre")).map((pre) => pre.textContent);
};

describe("highlightCodeBlocks", () => {
  it("returns HTML without code blocks unchanged", async () => {
    expect(await highlightCodeBlocks("<p>no code</p>")).toBe("<p>no code</p>");
  });

  it("shows escaped text exactly as written, and never expands replacement patterns", async () => {
    const html = await highlightCodeBlocks(
      "<pre><code>&amp;lt; &amp;quot; $&amp; $' $` $1\n</code></pre>\n<p>after</p>",
    );
    expect(textOf(html)).toEqual(["&lt; &quot; $& $' $` $1\n"]);
    expect(html).toContain("<p>after</p>");
  });

  it("highlights two identical blocks once each, in place", async () => {
    const block = '<pre><code class="language-ts">const a = 1;\n</code></pre>\n';
    const html = await highlightCodeBlocks(`<p>1</p>\n${block}<p>2</p>\n${block}`);
    expect(html.match(/class="shiki/g)?.length).toBe(2);
    expect(html.indexOf("<p>2</p>")).toBeGreaterThan(html.indexOf("shiki"));
    expect(textOf(html)).toEqual(["const a = 1;\n", "const a = 1;\n"]);
  });

  it.each([
    ["ts", true],
    ["not-a-language", false],
  ])("language %s is highlighted with colours: %s", async (lang, coloured) => {
    const html = await highlightCodeBlocks(`<pre><code class="language-${lang}">const a = "x";\n</code></pre>`);
    expect(html).toContain('class="shiki');
    expect(html.includes("var(--syntax-keyword)")).toBe(coloured);
  });
});
