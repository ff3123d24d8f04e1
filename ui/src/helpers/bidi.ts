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
