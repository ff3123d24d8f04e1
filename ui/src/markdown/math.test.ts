import katex from "katex";
import { describe, expect, it } from "vitest";

import { createFallbackParser } from "./fallback";
import { renderMathExpressions, renderMathInText } from "./math";
import { sanitize } from "./sanitize";

const isMath = (html: string) => html.includes('class="katex"');

describe("inline math follows the dollar rule", () => {
  it.each([
    ["$x^2$ is math", true],
    ["costs $5 and $6 later", false], // prices: the closing dollar is followed by a digit
    ["from $ 5 to $ 6", false], // a blank after the opening dollar
    ["a $b $ c", false], // a blank before the closing dollar
    ["$$ alone", false],
    ["escaped \\$ sign $a\\$b$", true],
  ])("%s → math: %s", (text, math) => expect(isMath(renderMathInText(text))).toBe(math));

  it("typesets display math between double dollars", () => {
    const html = renderMathInText("before $$\\frac{a}{b}$$ after");
    expect(html).toContain('class="katex-display"');
    expect(html.startsWith("before ")).toBe(true);
    expect(html.endsWith(" after")).toBe(true);
  });

  it("draws a TeX error inline instead of failing", () => {
    expect(renderMathInText("$\\frac{a$")).toContain("katex-error");
  });
});

describe("math in converted HTML", () => {
  it("leaves code, kbd and pre untouched", () => {
    const html = "<p><code>$x$</code> and <kbd>$y$</kbd></p>\n<pre><code>$z$\n</code></pre>\n";
    expect(renderMathExpressions(html)).toBe(html);
  });

  it("never rewrites attributes or URLs", () => {
    const html = '<p><a href="https://x.y/?a=$1&amp;b=$2" title="$t$">$5 off</a></p>';
    expect(renderMathExpressions(html)).toBe(html);
  });

  it("hands KaTeX the characters the converter escaped", () => {
    const html = renderMathExpressions("<p>$a &lt; b$</p>");
    expect(html).toContain("<mo>&lt;</mo>");
    expect(html).not.toContain("&amp;lt;");
  });

  it("typesets math in paragraph text next to code", () => {
    const html = renderMathExpressions("<p>$x$ <code>$y$</code></p>");
    expect(isMath(html)).toBe(true);
    expect(html).toContain("<code>$y$</code>");
  });
});

// Formulas as the shell's converter writes them (backslashes kept inside math) and as the page's own
// fallback renderer reads them: in both, KaTeX gets the formula exactly as written.
describe("backslash escapes inside math reach KaTeX", () => {
  const cases: Array<[string, string, boolean]> = [
    ["thin space in display math", "\\int_0^1 x^2\\,dx", true],
    ["braces, medium and negative spaces", "\\{a\\;b\\!c\\}", true],
    ["inline thin space", "x\\,y", false],
    ["escaped braces inline", "\\{x\\}", false],
  ];
  const typeset = (source: string, displayMode: boolean) =>
    katex.renderToString(source, { displayMode, throwOnError: false });
  const wrap = (source: string, display: boolean) => (display ? `$$${source}$$` : `$${source}$`);

  it.each(cases)("%s, from the shell's HTML", (_what, source, display) => {
    expect(renderMathExpressions(`<p>${wrap(source, display)}</p>\n`)).toBe(`<p>${typeset(source, display)}</p>\n`);
  });

  it.each(cases)("%s, from the fallback renderer", async (_what, source, display) => {
    const { html } = await createFallbackParser()(`${wrap(source, display)}\n`);
    expect(html).toContain(typeset(source, display));
  });
});

describe("table alignment", () => {
  it("the fallback renderer writes each column's alignment and the sanitiser keeps it", async () => {
    const html = sanitize((await createFallbackParser()("| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n")).html);
    const cells = new DOMParser().parseFromString(html, "text/html").querySelectorAll("td");
    expect([...cells].map((cell) => cell.getAttribute("align"))).toEqual(["left", "center", "right"]);
  });
});

describe("a formula cannot size itself over the conversation", () => {
  // Sizes in the drawn part of the formula, in em (the MathML copy is never drawn).
  const drawnSizes = (html: string) =>
    [...html.replace(/<math[\s\S]*?<\/math>/g, "").matchAll(/(\d+(?:\.\d+)?)em/g)].map((match) => Number(match[1]));
  const parse = createFallbackParser();

  it.each(["$\\rule{500em}{500em}$", "$$\\rule{80em}{2em}$$", "$\\hspace{300em}x$"])("%s", async (source) => {
    for (const html of [renderMathInText(source), (await parse(source)).html]) {
      expect(isMath(html)).toBe(true);
      expect(Math.max(...drawnSizes(html))).toBeLessThanOrEqual(10);
    }
  });
});
