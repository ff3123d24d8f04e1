import { describe, expect, it } from "vitest";

import { renderMathExpressions, renderMathInText } from "./math";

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
