import type { ParentProps } from "solid-js";

import { createSimpleContext } from "../context/helper";
import { createBlockFinisher, type Finished } from "./blocks";

export type NativeParser = (markdown: string) => Promise<string>;

/** Markdown to the HTML shown: converted, typeset, highlighted and cleaned. */
export type Parse = (markdown: string) => Promise<Finished>;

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
export function makeNativePipeline(nativeParser: NativeParser): Parse {
  const finisher = createBlockFinisher(async (converted) => {
    const { sanitize, sanitizeSource } = await loadSanitizer();
    const html = sanitizeSource(converted);
    let renderers: Awaited<ReturnType<typeof loadRenderers>>;
    try {
      renderers = await loadRenderers();
    } catch (error) {
      console.error("Math and highlighting could not be loaded:", error);
      return { html: sanitize(html), partial: false };
    }
    const [{ highlightCodeBlocks }, { renderMathExpressions }] = renderers;
    const highlighted = await highlightCodeBlocks(renderMathExpressions(html));
    return { html: sanitize(highlighted.html), partial: highlighted.partial };
  });
  return async (markdown: string) => {
    let converted: string;
    try {
      // The cleaner's code arrives while the shell converts.
      [converted] = await Promise.all([nativeParser(markdown), loadSanitizer()]);
    } catch (error) {
      console.error("Markdown conversion failed:", error);
      return { html: (await loadSanitizer()).sanitize(plainTextHtml(markdown)), partial: false };
    }
    return finisher(markdown, converted);
  };
}

function lazyFallbackParser(): Parse {
  let parser: Promise<Parse> | undefined;
  return async (markdown) => {
    parser ??= import("./fallback").then(
      (module) => module.createFallbackParser(),
      (error: unknown) => {
        parser = undefined;
        throw error;
      },
    );
    const [rendering, { sanitize }] = await Promise.all([(await parser)(markdown), loadSanitizer()]);
    return { html: sanitize(rendering.html), partial: rendering.partial };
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
