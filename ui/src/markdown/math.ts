import katex from "katex";

// Entities the converter wrote for the characters of a formula; KaTeX wants the characters.
const ENTITY = /&(lt|gt|quot|#39|#x27|amp);/g;
const ENTITY_TEXT: Record<string, string> = { lt: "<", gt: ">", quot: '"', "#39": "'", "#x27": "'", amp: "&" };

export function unescapeHtml(text: string): string {
  return text.replace(ENTITY, (_match, name: string) => ENTITY_TEXT[name]);
}

// Answers are untrusted: a rule or space a formula sizes itself (\rule{500em}{500em}) stops at
// 10 em, so a formula cannot cover the conversation.
export const KATEX_OPTIONS = { throwOnError: false, maxSize: 10 } as const;

function typeset(source: string, displayMode: boolean): string | undefined {
  try {
    return katex.renderToString(unescapeHtml(source), { ...KATEX_OPTIONS, displayMode });
  } catch {
    return undefined;
  }
}

const DISPLAY = /\$\$([\s\S]+?)\$\$/g;
// One dollar sign, not part of "$$", a formula that neither starts nor ends with a blank, and a
// closing dollar sign that is not followed by a digit: "$5 and $6" stays text, "$x^2$" is math.
const INLINE = /(?<!\$)\$(?![\s$])((?:[^$\\]|\\[\s\S])+?)(?<![\s\\])\$(?![$\d])/g;

/** Typesets the math of one piece of text (no tags in it): display math first, then inline math. */
export function renderMathInText(text: string): string {
  const display = text.replace(DISPLAY, (match, source: string) => typeset(source, true) ?? match);
  return replaceOutsideMarkup(display, (piece) =>
    piece.replace(INLINE, (match, source: string) => typeset(source, false) ?? match),
  );
}

// The display pass inserts KaTeX markup; the inline pass must not look inside it.
function replaceOutsideMarkup(html: string, replace: (text: string) => string): string {
  let out = "";
  for (const token of tokenize(html)) out += token.tag ? token.text : replace(token.text);
  return out;
}

interface Token {
  tag: boolean;
  text: string;
}

const TAG = /<!--[\s\S]*?-->|<\/?[A-Za-z][^>]*>/g;

function* tokenize(html: string): Generator<Token> {
  let last = 0;
  for (const match of html.matchAll(TAG)) {
    if (match.index > last) yield { tag: false, text: html.slice(last, match.index) };
    yield { tag: true, text: match[0] };
    last = match.index + match[0].length;
  }
  if (last < html.length) yield { tag: false, text: html.slice(last) };
}

const RAW_ELEMENT = /^<(\/?)(pre|code|kbd)\b/i;

/**
 * Typesets math in the text between tags of converted HTML. Text inside `pre`, `code` and `kbd`
 * elements, tags and their attributes are never touched, so code, URLs and prices survive.
 */
export function renderMathExpressions(html: string): string {
  let out = "";
  let rawDepth = 0;
  let pending = "";
  const flush = () => {
    if (pending) out += renderMathInText(pending);
    pending = "";
  };
  for (const token of tokenize(html)) {
    if (!token.tag) {
      if (rawDepth > 0) out += token.text;
      else pending += token.text;
      continue;
    }
    const raw = RAW_ELEMENT.exec(token.text);
    if (raw) {
      flush();
      rawDepth = Math.max(0, rawDepth + (raw[1] ? -1 : 1));
      out += token.text;
      continue;
    }
    // Other tags end a text run: math never spans an element boundary.
    flush();
    out += token.text;
  }
  flush();
  return out;
}
