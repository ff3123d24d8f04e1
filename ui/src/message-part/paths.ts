const separators = /[/\\]+$/;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const patterns = new Map<string, RegExp>();

// The project folder is cut only where it is a whole leading part of a path: it must not continue a
// longer name before it ("/x/a/proj/…") and must be followed by a separator ("/a/project2/…" is
// another folder). The folder alone, as in "in /a/proj.", stays as written.
function patternFor(directory: string): RegExp {
  let pattern = patterns.get(directory);
  if (!pattern) {
    pattern = new RegExp(`(?<![\\w.\\-/\\\\~])${escapeRegExp(directory)}(?=[/\\\\])`, "g");
    if (patterns.size > 32) patterns.clear();
    patterns.set(directory, pattern);
  }
  return pattern;
}

/** The text with the project folder removed from every path under it, so "/a/proj/src/x.ts" reads "/src/x.ts". */
export function relativizeProjectPaths(text: string | undefined, directory: string | undefined): string {
  if (!text) return "";
  const folder = directory?.replace(separators, "");
  if (!folder) return text;
  return text.replace(patternFor(folder), "");
}

/** The folder part of a path, ending in "/", with the project folder removed. */
export function getDirectory(path: string | undefined, directory: string | undefined): string {
  if (!path) return "";
  const segments = path.replace(separators, "").split(/[/\\]/);
  const folder = segments.length > 1 ? `${segments.slice(0, -1).join("/")}/` : "/";
  return relativizeProjectPaths(folder, directory);
}
