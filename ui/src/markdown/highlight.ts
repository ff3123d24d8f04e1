import { getSharedHighlighter, type DiffsHighlighter } from "@pierre/diffs";
import { bundledLanguagesInfo } from "shiki";

import { unescapeHtml } from "./math";
import { registerFernwickTheme, THEME_NAME } from "./theme";

// A code block exactly as the converter writes it.
const CODE_BLOCK = /<pre><code(?: class="language-([^"]*)")?>([\s\S]*?)<\/code><\/pre>/g;

let knownLanguages: Set<string> | undefined;

function isKnownLanguage(name: string) {
  knownLanguages ??= new Set(bundledLanguagesInfo.flatMap((info) => [info.id, ...(info.aliases ?? [])]));
  return knownLanguages.has(name);
}

let highlighter: Promise<DiffsHighlighter> | undefined;

export function sharedHighlighter() {
  registerFernwickTheme();
  highlighter ??= getSharedHighlighter({ themes: [THEME_NAME], langs: ["text"], preferredHighlighter: "shiki-js" });
  return highlighter;
}

export function languageOf(name: string | undefined) {
  return name && isKnownLanguage(name) ? name : "text";
}

/**
 * Highlights every code block of converted HTML with the shared highlighter. Each rendering goes
 * into the place of its own block, so two equal blocks are each highlighted once and no text of
 * the code is ever read as a replacement pattern.
 */
export async function highlightCodeBlocks(html: string): Promise<string> {
  const blocks = [...html.matchAll(CODE_BLOCK)];
  if (blocks.length === 0) return html;
  let out = "";
  let last = 0;
  for (const block of blocks) {
    const highlighted = await highlightCode(unescapeHtml(block[2]), block[1]);
    out += html.slice(last, block.index) + highlighted;
    last = block.index + block[0].length;
  }
  return out + html.slice(last);
}

// Finished blocks of a streamed answer come back with every new delta; their renderings are kept.
const BLOCK_CACHE_SIZE = 200;
const blockCache = new Map<string, string>();

/** One code text as a highlighted `pre` (unknown or missing languages as plain text). */
export async function highlightCode(code: string, language: string | undefined): Promise<string> {
  const shiki = await sharedHighlighter();
  const lang = languageOf(language);
  const key = `${lang}\n${code}`;
  const cached = blockCache.get(key);
  if (cached !== undefined) {
    blockCache.delete(key);
    blockCache.set(key, cached);
    return cached;
  }
  if (!shiki.hasLoadedLanguages([lang])) await shiki.loadLanguages([lang]);
  const html = asMarkdownBlock(shiki.codeToHtml(code, { lang, theme: THEME_NAME }));
  blockCache.set(key, html);
  if (blockCache.size > BLOCK_CACHE_SIZE) blockCache.delete(blockCache.keys().next().value!);
  return html;
}

// The library names its blocks "diffs"; Markdown styles them as "shiki" blocks, which are not tab
// stops of their own in a message.
function asMarkdownBlock(html: string) {
  return html.replace(/^<pre\b[^>]*>/, (tag) =>
    tag.replace(' tabindex="0"', "").replace('class="diffs"', 'class="shiki"'),
  );
}
