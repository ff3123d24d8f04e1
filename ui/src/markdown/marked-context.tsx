import type { ParentProps } from "solid-js";

import { createSimpleContext } from "../context/helper";
import { createBlockFinisher } from "./blocks";

export type NativeParser = (markdown: string) => Promise<string>;

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** A text that could not be converted, shown as it is: escaped, line breaks kept. */
export function plainTextHtml(markdown: string) {
  const escaped = markdown.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
  return `<p data-format="plain">${escaped.replace(/\n/g, "<br>")}</p>`;
}

// The cleaner, math typesetting, highlighting and the fallback parser are large; they are loaded with
// the first text to convert, so a page that shows no Markdown never parses them.
const loadSanitizer = () => import("./sanitize");
const loadRenderers = () => Promise.all([import("./highlight"), import("./math")]);

/**
 * Converts through the native parser, then typesets math and highlights code, and cleans the result.
 * The converter's HTML is cleaned before that too, so inline styles and classes in the result come
 * from the renderers only. A growing text's blocks that came back as before keep their finished HTML.
 */
export function makeNativePipeline(nativeParser: NativeParser) {
  const finisher = createBlockFinisher(async (converted) => {
    const { sanitize, sanitizeSource } = await loadSanitizer();
    const html = sanitizeSource(converted);
    let renderers: Awaited<ReturnType<typeof loadRenderers>>;
    try {
      renderers = await loadRenderers();
    } catch (error) {
      console.error("Math and highlighting could not be loaded:", error);
      return sanitize(html);
    }
    const [{ highlightCodeBlocks }, { renderMathExpressions }] = renderers;
    return sanitize(await highlightCodeBlocks(renderMathExpressions(html)));
  });
  return async (markdown: string) => {
    let converted: string;
    try {
      // The cleaner's code arrives while the shell converts.
      [converted] = await Promise.all([nativeParser(markdown), loadSanitizer()]);
    } catch (error) {
      console.error("Markdown conversion failed:", error);
      return (await loadSanitizer()).sanitize(plainTextHtml(markdown));
    }
    return finisher(markdown, converted);
  };
}

function lazyFallbackParser(): NativeParser {
  let parser: Promise<NativeParser> | undefined;
  return async (markdown) => {
    parser ??= import("./fallback").then(
      (module) => module.createFallbackParser(),
      (error: unknown) => {
        parser = undefined;
        throw error;
      },
    );
    const [html, { sanitize }] = await Promise.all([(await parser)(markdown), loadSanitizer()]);
    return sanitize(html);
  };
}

export const { provider: MarkedProvider, use: useMarked } = createSimpleContext({
  name: "Marked",
  init: (props: ParentProps<{ nativeParser?: NativeParser }>) => {
    const native = props.nativeParser;
    const parse = native ? makeNativePipeline(native) : lazyFallbackParser();
    return { parse };
  },
});
