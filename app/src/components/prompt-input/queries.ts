// What the text before the caret asks for ("@" mentions, "/" commands) and which command a prompt runs.
// A "/" counts only at the start of the text or after white space, so "docs/review" is a path, not a command.

/** The filter of an "@" mention being typed (anywhere, also inside a word), or nothing. */
export function atQuery(beforeCursor: string): string | undefined {
  const match = /@(\S*)$/.exec(beforeCursor);
  return match ? match[1] : undefined;
}

/** Where the "@" offered after a chosen mention stood, and the text before it then. */
export interface MentionOffer {
  offset: number;
  before: string;
}

/**
 * The characters to take out of the text once the list offered by a chosen mention has closed: the
 * "@" when nothing but white space follows it (and the space after it when a space also comes before
 * it), or nothing when the "@" was used, removed or moved.
 */
export function unusedMentionOffer(text: string, offer: MentionOffer): { start: number; end: number } | undefined {
  if (text[offer.offset] !== "@" || text.slice(0, offer.offset) !== offer.before) return undefined;
  const next = text[offer.offset + 1];
  if (next !== undefined && /\S/.test(next)) return undefined;
  const doubled = next === " " && /\s$/.test(offer.before);
  return { start: offer.offset, end: offer.offset + (doubled ? 2 : 1) };
}

/** The filter of a "/" command being typed at the start or after white space, or nothing. */
export function slashQuery(beforeCursor: string): string | undefined {
  const match = /(?:^|\s)\/(\S*)$/.exec(beforeCursor);
  return match ? match[1] : undefined;
}

export interface SlashWord {
  name: string;
  /** Offset of the "/" in the text. */
  index: number;
}

/** The first "/" word of the text that starts the text or follows white space. */
export function firstSlashWord(text: string): SlashWord | undefined {
  const match = /(^|\s)\/(\S+)/.exec(text);
  if (!match) return undefined;
  return { name: match[2], index: match.index + match[1].length };
}

/** The command a prompt runs: its first "/" word, when that names one of the given commands. */
export function findCommand(text: string, names: (name: string) => boolean): SlashWord | undefined {
  const word = firstSlashWord(text);
  return word && names(word.name) ? word : undefined;
}

/** The prompt without that "/" word (the spaces around it stay), trimmed. */
export function commandArguments(text: string, word: SlashWord): string {
  return (text.slice(0, word.index) + text.slice(word.index + 1 + word.name.length)).trim();
}

/**
 * The text after choosing a command: a "/" query before the caret (with the white space before it
 * kept as one space) is replaced by "/" and the trigger and a space; otherwise that is inserted at
 * the caret, after a space when the character before it is not white space.
 */
export function insertCommand(text: string, cursor: number, trigger: string): { text: string; cursor: number } {
  const head = text.slice(0, cursor);
  const tail = text.slice(cursor);
  const inserted = `/${trigger} `;
  const query = /(\s*)\/\S*$/.exec(head);
  if (query && (query.index === 0 || query[1].length > 0)) {
    const prefix = head.slice(0, query.index) + (query[1].length > 0 ? " " : "");
    return { text: prefix + inserted + tail, cursor: prefix.length + inserted.length };
  }
  const spacer = head.length > 0 && !/\s$/.test(head) ? " " : "";
  const prefix = head + spacer;
  return { text: prefix + inserted + tail, cursor: prefix.length + inserted.length };
}
