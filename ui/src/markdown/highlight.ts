import { getSharedHighlighter, type DiffsHighlighter } from "@pierre/diffs";
import { bundledLanguagesInfo } from "shiki";

import type { Finished } from "./blocks";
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
 * the code is ever read as a replacement pattern. Partial when a block's rendering is.
 */
export async function highlightCodeBlocks(html: string): Promise<Finished> {
  const blocks = [...html.matchAll(CODE_BLOCK)];
  if (blocks.length === 0) return { html, partial: false };
  let out = "";
  let last = 0;
  let partial = false;
  for (const block of blocks) {
    const highlighted = await highlightCode(unescapeHtml(block[2]), block[1]);
    out += html.slice(last, block.index) + highlighted.html;
    partial ||= highlighted.partial;
    last = block.index + block[0].length;
  }
  return { html: out + html.slice(last), partial };
}

// A line gets this long to be coloured: a text made to make the grammar's patterns backtrack without
// end leaves its line uncoloured from where the highlighter stopped, and the page goes on.
export const LINE_TIME_LIMIT_MS = 500;

// The limit is wall-clock time, so a loaded machine, a garbage collection or the first block of a
// language (whose patterns are compiled as they are first used) can stop an ordinary line too, as
// often in a row as the machine stays busy. A rendering that may hold such a line is always partial
// and never kept: the block is highlighted again the next time it is asked for.

// Finished blocks of a streamed answer come back with every new delta; their renderings are kept.
const BLOCK_CACHE_SIZE = 200;
const blockCache = new Map<string, string>();

function keep(key: string, html: string) {
  blockCache.set(key, html);
  if (blockCache.size > BLOCK_CACHE_SIZE) blockCache.delete(blockCache.keys().next().value!);
}

/**
 * One code text as a highlighted `pre` (unknown or missing languages as plain text), partial when a
 * line may have been left uncoloured by the time limit.
 */
export async function highlightCode(code: string, language: string | undefined): Promise<Finished> {
  const shiki = await sharedHighlighter();
  const lang = languageOf(language);
  const key = `${lang}\n${code}`;
  const cached = blockCache.get(key);
  if (cached !== undefined) {
    blockCache.delete(key);
    blockCache.set(key, cached);
    return { html: cached, partial: false };
  }
  if (!shiki.hasLoadedLanguages([lang])) await shiki.loadLanguages([lang]);
  // The highlighter does not tell which line it stopped early. It times each line with this clock,
  // so when the whole block took no longer than the limit, no line reached it.
  const started = Date.now();
  const html = asMarkdownBlock(
    shiki.codeToHtml(code, { lang, theme: THEME_NAME, tokenizeTimeLimit: LINE_TIME_LIMIT_MS }),
  );
  const partial = Date.now() - started > LINE_TIME_LIMIT_MS;
  if (!partial) keep(key, html);
  return { html, partial };
}

// The library names its blocks "diffs"; Markdown styles them as "shiki" blocks, which are not tab
// stops of their own in a message.
function asMarkdownBlock(html: string) {
  return html.replace(/^<pre\b[^>]*>/, (tag) =>
    tag.replace(' tabindex="0"', "").replace('class="diffs"', 'class="shiki"'),
  );
}
