import { describe, expect, it } from "vitest";
import { approxBytes, ContentCache, isBinaryPath, mergeListing, normalizePath, normalizeSelectedLines, unquoteGitPath } from "./path";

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
  ])("%s", (_name, input, expected) => {
    expect(normalizePath(input, "/home/u/p")).toBe(expected);
  });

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

describe("file contents", () => {
  it("knows binary files by extension, in any case", () => {
    expect(isBinaryPath("docs/report.PDF")).toBe(true);
    expect(isBinaryPath("src/a.ts")).toBe(false);
  });

  it("evicts the least recently used file but never the one being loaded", () => {
    const cache = new ContentCache();
    for (let i = 0; i < 40; i++) cache.touch(`f${i}`, 10);
    cache.touch("f41", 10);
    expect(cache.evict(new Set(["f41"]))).toEqual(["f0"]);
    const big = new ContentCache();
    big.touch("old", 10);
    big.touch("huge", 30 * 1024 * 1024);
    expect(big.evict(new Set(["huge"]))).toEqual(["old"]);
    expect([...big.sizes.keys()]).toEqual(["huge"]);
  });

  it("estimates two bytes per character", () => {
    expect(approxBytes({ type: "text", content: "abc", diff: "d", patch: { hunks: [{ lines: ["xy", "z"] }] } })).toBe(14);
  });

  it("stores a backwards selection in order with the sides exchanged", () => {
    expect(normalizeSelectedLines({ start: 20, end: 10, side: "left", endSide: "right" })).toEqual({ start: 10, end: 20, side: "right", endSide: "left" });
    expect(normalizeSelectedLines({ start: 20, end: 10, side: "left" })).toEqual({ start: 10, end: 20, side: "left" });
  });
});

describe("merging a folder's new listing", () => {
  const node = (path: string, type: "file" | "directory" = "file", ignored = false) => ({ path, name: path.split("/").pop()!, type, ignored });
  const same = (path: string) => path.replace(/^\.\//, "");

  it("keeps the objects of unchanged entries and reports no change for the same listing", () => {
    const previous = [node("src", "directory"), node("a.ts")];
    const merged = mergeListing(previous, [node("src", "directory"), node("a.ts")], same);
    expect(merged.changed).toBe(false);
    expect(merged.nodes[0]).toBe(previous[0]);
    expect(merged.nodes[1]).toBe(previous[1]);
  });

  it.each([
    ["an added entry", [node("src", "directory"), node("a.ts"), node("b.ts")]],
    ["a new order", [node("a.ts"), node("src", "directory")]],
    ["an entry now ignored", [node("src", "directory"), node("a.ts", "file", true)]],
  ])("reports %s as a change", (_, incoming) => {
    expect(mergeListing([node("src", "directory"), node("a.ts")], incoming, same).changed).toBe(true);
  });

  it("normalises new paths and names the folders that are gone", () => {
    const merged = mergeListing([node("old", "directory"), node("gone.txt"), node("kept", "directory")], [node("./kept", "directory"), node("./new.ts")], same);
    expect(merged.nodes.map((item) => item.path)).toEqual(["kept", "new.ts"]);
    expect(merged.paths).toEqual(["kept", "new.ts"]);
    expect(merged.folders).toEqual([0]);
    expect(merged.removedFolders).toEqual(["old"]);
  });

  it("names a folder that became a file as gone, so its own listing is dropped", () => {
    const merged = mergeListing([node("build", "directory"), node("a.ts")], [node("build"), node("a.ts")], same);
    expect(merged.changed).toBe(true);
    expect(merged.folders).toEqual([]);
    expect(merged.removedFolders).toEqual(["build"]);
  });
});
