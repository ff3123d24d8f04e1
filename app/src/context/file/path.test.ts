import { describe, expect, it } from "vitest";
import { normalizePath, pathOfTab, unquoteGitPath } from "./path";

describe("normalizePath", () => {
  it.each([
    ["a file URL with a fragment", "file:///home/u/p/src/a.ts#L10", "src/a.ts"],
    ["a dot-relative path", "./src/a.ts", "src/a.ts"],
    ["an absolute path outside the project", "/src/a.ts", "/src/a.ts"],
    ["a query", "/home/u/p/a.ts?x=1#y", "a.ts"],
    ["the root itself", "/home/u/p", ""],
    ["a sibling folder sharing the prefix", "/home/u/p2/x", "/home/u/p2/x"],
    ["the root with a trailing slash", "/home/u/p/", ""],
    ["a dot-relative path under the root", "/home/u/p/./a.ts", "a.ts"],
    ["a git-quoted name", '"caf\\303\\251.txt"', "café.txt"],
    ["a listed name holding a hash", "notes/hash#name.txt", "notes/hash#name.txt"],
    ["a listed name holding a question mark", "why?.md", "why?.md"],
    ['a file URL, whose first "#" begins its fragment', "file:///home/u/p/hash#name.txt#L3", "hash"],
  ])("%s", (_name, input, expected) => {
    expect(normalizePath(input, "/home/u/p")).toBe(expected);
  });

  // The tab of a listed file leads back to that file, however its name would read as a link.
  it.each(["src/a.ts", "hash#name.txt", "dir #2/why?.md", "日本#語.txt"])(
    "the tab of %s reads back as its path",
    (path) => {
      const key = `file://${normalizePath(path, "/home/u/p")}`;
      expect(pathOfTab(key, "/home/u/p")).toBe(path);
    },
  );

  it("drops a leading slash when no project folder is known yet", () => {
    expect(normalizePath("/src/a.ts", "")).toBe("src/a.ts");
  });

  it.each([
    ['"a\\tb"', "a\tb"],
    ['"q\\"x"', 'q"x'],
    ['"end\\"', "end\\"],
    ['"\\z"', "z"],
    ["plain", "plain"],
  ])("unquotes %s", (input, expected) => {
    expect(unquoteGitPath(input)).toBe(expected);
  });
});
