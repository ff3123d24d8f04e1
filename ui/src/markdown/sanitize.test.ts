import katex from "katex";
import { describe, expect, it } from "vitest";

import { sanitize } from "./sanitize";

describe("sanitize", () => {
  it("keeps rel but drops target and javascript: links", () => {
    const html = sanitize(
      '<a href="https://x.y" title="t" class="external-link" target="_blank" rel="noopener noreferrer">a</a>' +
        '<a href="javascript:alert(1)">b</a>',
    );
    expect(html).toContain('rel="noopener noreferrer"');
    expect(html).toContain('class="external-link"');
    expect(html).not.toContain("target=");
    expect(html).not.toContain("javascript:");
  });

  it("keeps a details block, removes scripts and styles with their content and event handlers", () => {
    const html = sanitize(
      "<details><summary>More</summary><p>in</p></details><script>alert(1)</script><style>p{}</style><img src=x onerror=alert(1)>",
    );
    expect(html).toBe('<details><summary>More</summary><p>in</p></details><img src="x">');
  });

  it("keeps the SVG KaTeX draws for roots and stretchy arrows", () => {
    const html = sanitize(katex.renderToString("\\sqrt{x} \\xrightarrow{f} \\overbrace{ab}", { throwOnError: false }));
    expect(html).toContain("<svg");
    expect(html).toContain("<path");
  });

  it("keeps MathML", () => {
    expect(sanitize(katex.renderToString("x^2"))).toContain("<math");
  });
});
