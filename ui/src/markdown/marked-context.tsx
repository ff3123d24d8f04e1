import type { ParentProps } from "solid-js";

import { createSimpleContext } from "../context/helper";
import { createFallbackParser } from "./fallback";
import { highlightCodeBlocks } from "./highlight";
import { renderMathExpressions } from "./math";

export type NativeParser = (markdown: string) => Promise<string>;

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** A text that could not be converted, shown as it is: escaped, line breaks kept. */
export function plainTextHtml(markdown: string) {
  const escaped = markdown.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
  return `<p data-format="plain">${escaped.replace(/\n/g, "<br>")}</p>`;
}

/** Converts through the native parser, then typesets math and highlights code. */
export function makeNativePipeline(nativeParser: NativeParser) {
  return async (markdown: string) => {
    let html: string;
    try {
      html = await nativeParser(markdown);
    } catch (error) {
      console.error("Markdown conversion failed:", error);
      return plainTextHtml(markdown);
    }
    return highlightCodeBlocks(renderMathExpressions(html));
  };
}

export const { provider: MarkedProvider, use: useMarked } = createSimpleContext({
  name: "Marked",
  init: (props: ParentProps<{ nativeParser?: NativeParser }>) => {
    const native = props.nativeParser;
    const parse = native ? makeNativePipeline(native) : createFallbackParser();
    return { parse };
  },
});
