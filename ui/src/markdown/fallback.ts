import { Marked, type Tokens } from "marked";
import markedKatex from "marked-katex-extension";

import type { Finished } from "./blocks";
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

type HighlightedCode = Tokens.Code & { highlighted?: Finished };

/** The page's own renderer, used when the shell offers no native parser. */
export function createFallbackParser(): (markdown: string) => Promise<Finished> {
  const marked = new Marked({ gfm: true, breaks: false });
  marked.use(markedKatex({ ...KATEX_OPTIONS, nonStandard: true }));
  marked.use({
    renderer: {
      link({ href, title, raw, text }: Tokens.Link) {
        // The link's text as written between the brackets; the sanitiser sees it afterwards.
        const label = raw.startsWith("[") ? text : raw;
        const titled = title ? ` title="${escapeAttribute(title)}"` : "";
        return `<a href="${escapeAttribute(href)}"${titled} class="external-link" target="_blank" rel="noopener noreferrer">${label}</a>`;
      },
      code(token: Tokens.Code) {
        return (token as HighlightedCode).highlighted?.html ?? false;
      },
    },
  });
  // The code blocks are highlighted between reading the text and writing it out, so that the result
  // can tell whether one of them is partial.
  return async (markdown) => {
    const tokens = marked.lexer(markdown);
    const blocks: HighlightedCode[] = [];
    marked.walkTokens(tokens, (token) => {
      if (token.type === "code") blocks.push(token as HighlightedCode);
    });
    await Promise.all(
      blocks.map(async (code) => {
        code.highlighted = await highlightCode(code.text, code.lang?.trim().split(/\s+/)[0]);
      }),
    );
    return { html: marked.parser(tokens), partial: blocks.some((code) => code.highlighted?.partial) };
  };
}
