// A reply that streams in is converted again about ten times a second, and each time everything but
// its last block comes back as before. The converter's HTML is cleaned, typeset and highlighted
// block by block where that gives the same result as the whole at once: the blocks that came back
// unchanged keep their finished HTML, and only the rest goes through those passes again.

// Elements the converter writes without a closing tag.
const VOID = new Set(["br", "hr", "img", "input", "wbr"]);
const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)\b[^>]*>/g;

/**
 * Where the outermost blocks of converted HTML end (each end just past the block's closing tag and
 * its line break), or an empty list when the HTML is not a plain row of closed elements.
 */
export function blockEnds(html: string): number[] {
  const ends: number[] = [];
  let depth = 0;
  let last = 0;
  for (const match of html.matchAll(TAG)) {
    // Only line breaks may stand between two outermost blocks.
    if (depth === 0 && html.slice(last, match.index).trim()) return [];
    last = match.index + match[0].length;
    const name = match[2].toLowerCase();
    if (VOID.has(name)) {
      if (match[1]) return [];
    } else if (match[1]) {
      if (--depth < 0) return [];
    } else if (!match[0].endsWith("/>")) {
      depth++;
      continue;
    }
    if (depth > 0) continue;
    while (html[last] === "\n") last++;
    ends.push(last);
  }
  if (depth !== 0 || html.slice(last).trim()) return [];
  return ends;
}

/**
 * The HTML shown for a piece of converted HTML. Partial when a pass could not finish all of it this
 * time (a code block left partly uncoloured): it is shown, but not kept, and finished again later.
 */
export interface Finished {
  html: string;
  partial: boolean;
}

/** The passes that turn a piece of converted HTML into the HTML shown. */
export type Finish = (html: string) => Finished | Promise<Finished>;

interface Seen {
  /** The converted HTML of a text's settled blocks: all but its last. */
  settled: string;
  /** Their finished HTML, once a text that began with them was finished in two pieces. */
  finished?: string;
}

// Where a text could hold HTML of its own: a `<` that may open a tag, a closing tag, a comment, a
// declaration or a processing instruction.
const OWN_HTML = /<[A-Za-z/!?]/;

const NOTHING: Finished = { html: "", partial: false };

// Recent texts' settled blocks; a few streams at once keep theirs.
const SEEN_LIMIT = 16;

/**
 * Finishes converted HTML, reusing the finished HTML of a text converted before that began with the
 * same blocks. `markdown` is the text it was converted from: a text where no `<` opens a tag, a
 * comment or a declaration holds no HTML of its own, so the converter's blocks are closed elements
 * that the passes treat one by one (a lone `<`, as in "a < b", is written as text); a text with such
 * a `<` is always finished whole. A text seen for the first time is finished whole too; from its
 * next, longer conversion on, its settled blocks are finished once and kept (once finished in full).
 */
export function createBlockFinisher(finish: Finish) {
  const seen: Seen[] = [];

  const remember = (entry: Seen) => {
    seen.push(entry);
    if (seen.length > SEEN_LIMIT) seen.shift();
  };

  return async (markdown: string, html: string): Promise<Finished> => {
    if (OWN_HTML.test(markdown)) return finish(html);
    const ends = blockEnds(html);
    // Where the last block starts: everything before it is settled.
    const settledEnd = ends.length > 1 ? ends[ends.length - 2] : 0;
    if (settledEnd === 0) return finish(html);
    // The longest run of settled blocks already finished, else a mark that this text was seen.
    let finished: Seen | undefined;
    let mark: Seen | undefined;
    for (const entry of seen) {
      const end = entry.settled.length;
      if (end > settledEnd || !ends.includes(end) || !html.startsWith(entry.settled)) continue;
      if (entry.finished === undefined) mark ??= entry;
      else if (!finished || entry.settled.length > finished.settled.length) finished = entry;
    }
    const settled = html.slice(0, settledEnd);
    const tail = html.slice(settledEnd);
    if (finished?.finished !== undefined) {
      const added = html.slice(finished.settled.length, settledEnd);
      const [more, last] = await Promise.all([added ? finish(added) : NOTHING, finish(tail)]);
      if (added && !more.partial) remember({ settled, finished: finished.finished + more.html });
      return { html: finished.finished + more.html + last.html, partial: more.partial || last.partial };
    }
    if (!mark) {
      remember({ settled });
      return finish(html);
    }
    const [head, last] = await Promise.all([finish(settled), finish(tail)]);
    if (!head.partial) remember({ settled, finished: head.html });
    return { html: head.html + last.html, partial: head.partial || last.partial };
  };
}
