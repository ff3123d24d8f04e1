// Paths and file names read left to right in every language. Inside right-to-left text their
// neutral characters ("." "/" "-") would take the surrounding direction, so ".git" would show as
// "git." and "src/" as "/src". Isolating them keeps their own order wherever they are placed.

const leftToRightIsolate = "\u2066";
const firstStrongIsolate = "\u2068";
const popDirectionalIsolate = "\u2069";

/** A path or file name as one left-to-right unit inside text of either direction. */
export function isolatePath(path: string): string {
  return path ? `${leftToRightIsolate}${path}${popDirectionalIsolate}` : "";
}

/** Text of unknown direction (a title, a name someone typed) as one unit in the direction of its first letter. */
export function isolateText(text: string): string {
  return text ? `${firstStrongIsolate}${text}${popDirectionalIsolate}` : "";
}

// Characters that reorder the text after them: embeddings and overrides (U+202A to U+202E) and
// isolates (U+2066 to U+2069). Inside a command or a path they can make it read as another one.
const directionControl = /[\u202A-\u202E\u2066-\u2069]/g;

/** The code point name of a character, as "U+202E". */
export function directionControlName(character: string): string {
  return `U+${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;
}

/**
 * Text someone else wrote (a path, a pattern) with each character that reorders the text after it
 * replaced by its visible name, so that it reads in the order it is stored.
 */
export function showDirectionControls(text: string): string {
  return text.replace(directionControl, (character) => `<${directionControlName(character)}>`);
}
