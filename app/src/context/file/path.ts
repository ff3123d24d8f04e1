// Paths as the page meets them (absolute, file URLs, with query or fragment, quoted by git) turned
// into the one project-relative form.

export function stripFileProtocol(path: string): string {
  return path.startsWith("file://") ? path.slice("file://".length) : path;
}

export function stripQueryAndHash(path: string): string {
  const cut = [path.indexOf("#"), path.indexOf("?")].filter((index) => index >= 0);
  return cut.length ? path.slice(0, Math.min(...cut)) : path;
}

const escapes: Record<string, number> = { n: 10, r: 13, t: 9, b: 8, f: 12, v: 11, "\\": 92, '"': 34 };

/** Unquotes a path that git wrote in C style ("caf\303\251.txt"). */
export function unquoteGitPath(path: string): string {
  if (path.length < 2 || !path.startsWith('"') || !path.endsWith('"')) return path;
  const inner = path.slice(1, -1);
  const bytes: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < inner.length; i++) {
    const char = inner[i];
    if (char !== "\\") {
      bytes.push(...encoder.encode(char));
      continue;
    }
    if (i === inner.length - 1) {
      bytes.push(92);
      continue;
    }
    const next = inner[i + 1];
    const octal = /^[0-7]{1,3}/.exec(inner.slice(i + 1, i + 4));
    if (octal) {
      bytes.push(parseInt(octal[0], 8) & 0xff);
      i += octal[0].length;
      continue;
    }
    i += 1;
    if (next in escapes) bytes.push(escapes[next]);
    else bytes.push(...encoder.encode(next));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/**
 * The project-relative form of a path. The root is removed only where it ends at a path boundary, so
 * "/home/u/p2/x" is not taken for a file of "/home/u/p"; an absolute path outside the project stays
 * absolute, since no file of the project has that name.
 */
export function normalizePath(input: string, root: string): string {
  // Most paths (every entry of a listing) are already project-relative: nothing to strip.
  if (alreadyRelative.test(input)) return input;
  return relativeToRoot(unquoteGitPath(stripQueryAndHash(stripFileProtocol(input))), root);
}

/**
 * The project-relative form of a path the file system gave (the watcher's): all of it is the file's
 * name, so a "#" or "?" in it is kept.
 */
export function relativeToRoot(path: string, root: string): string {
  if (root) {
    const prefix = root.endsWith("/") ? root : `${root}/`;
    if (path.startsWith(prefix)) return stripDotSlash(path.slice(prefix.length));
    if (path === root || path === prefix) return "";
    if (path.startsWith("/")) return path;
  }
  const relative = stripDotSlash(path);
  return relative.startsWith("/") ? relative.slice(1) : relative;
}

/**
 * Neither absolute, quoted, a file URL nor "./"-prefixed: a project-relative path as listings and
 * searches give it, where a "#" or "?" is part of a file's name, not a fragment or query.
 */
const alreadyRelative = /^(?![/"]|\.\/|file:\/\/)/;

/**
 * The path of a file tab's key ("file://" and the path it was opened with), or nothing for another
 * key. What follows the prefix is a path: a link's fragment or query was cut when its tab was made,
 * so a "#" or "?" left there belongs to the file's name.
 */
export function pathOfTab(key: string, root: string): string | undefined {
  return key.startsWith("file://") ? normalizePath(key.slice("file://".length), root) : undefined;
}

function stripDotSlash(path: string): string {
  return path.startsWith("./") ? path.slice(2) : path;
}
