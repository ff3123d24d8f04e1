import { Marked, type Tokens } from "marked";
import markedKatex from "marked-katex-extension";

import { highlightCode } from "./highlight";
import { KATEX_OPTIONS } from "./math";

const ATTRIBUTE_ESCAPES: Record<string, string> = {
  "&": "&amp;",
  '"': "&quot;",
  "<": "&lt;",
  ">": "&gt;",
  "'": "&#39;",
};

export function escapeAttribute(value: string) {
  return value.replace(/[&"<>']/g, (c) => ATTRIBUTE_ESCAPES[c]);
}

type HighlightedCode = Tokens.Code & { highlighted?: string };

/** The page's own renderer, used when the shell offers no native parser. */
export function createFallbackParser(): (markdown: string) => Promise<string> {
  const marked = new Marked({ gfm: true, breaks: false, async: true });
  marked.use(markedKatex({ ...KATEX_OPTIONS, nonStandard: true }));
  marked.use({
    async: true,
    async walkTokens(token) {
      if (token.type !== "code") return;
      const code = token as HighlightedCode;
      code.highlighted = await highlightCode(code.text, code.lang?.trim().split(/\s+/)[0]);
    },
    renderer: {
      link({ href, title, raw, text }: Tokens.Link) {
        // The link's text as written between the brackets; the sanitiser sees it afterwards.
        const label = raw.startsWith("[") ? text : raw;
        const titled = title ? ` title="${escapeAttribute(title)}"` : "";
        return `<a href="${escapeAttribute(href)}"${titled} class="external-link" target="_blank" rel="noopener noreferrer">${label}</a>`;
      },
      code(token: Tokens.Code) {
        return (token as HighlightedCode).highlighted ?? false;
      },
    },
  });
  return async (markdown) => marked.parse(markdown);
}
