import { describe, expect, it } from "vitest";
import { actionPaths, allowedFilter, changeKinds, changePath, flattenTree, markedPaths, passesFilter, rowIndent, toggleSelection, visibleRange } from "./tree-rules";

describe("change marks", () => {
  it("marks files by kind and merges the kinds of their folders", () => {
    const kinds = changeKinds([
      { file: "src/a/b.ts", additions: 4, deletions: 0 },
      { file: "src/c.ts", additions: 0, deletions: 2 },
    ]);
    expect(Object.fromEntries(kinds)).toEqual({ "src/a/b.ts": "add", "src/a": "add", src: "mix", "src/c.ts": "del" });
  });

  it.each([
    [{ additions: 1, deletions: 1 }, "mix"],
    [{ additions: 0, deletions: 0 }, "mix"],
    [{}, "mix"],
    [{ additions: 3 }, "add"],
    [{ deletions: 3 }, "del"],
  ])("%j counts as %s", (counts, kind) => expect(changeKinds([{ file: "x.ts", ...counts }]).get("x.ts")).toBe(kind));

  it("keeps a folder's kind when all its changes agree", () => {
    const kinds = changeKinds([
      { file: "lib/one.ts", additions: 1 },
      { file: "lib/two.ts", additions: 9 },
    ]);
    expect(kinds.get("lib")).toBe("add");
  });

  it("carries a later, different change up through folders that earlier changes already marked", () => {
    const kinds = changeKinds([
      { file: "x/y/1.ts", additions: 1 },
      { file: "x/y/2.ts", additions: 1 },
      { file: "x/z.ts", deletions: 1 },
      { file: "x/y/deep/3.ts", deletions: 1 },
      { file: "w/v/4.ts", additions: 1, deletions: 1 },
      { file: "w/v/5.ts", additions: 1 },
    ]);
    expect(Object.fromEntries([...kinds].filter(([path]) => !path.endsWith(".ts")))).toEqual({
      "x/y/deep": "del",
      "x/y": "mix",
      x: "mix",
      "w/v": "mix",
      w: "mix",
    });
  });

  it("keys Windows-style and folder paths the tree's way", () => {
    expect(changePath("src\\\\win\\\\a.ts")).toBe("src/win/a.ts");
    expect(changePath("build/")).toBe("build");
    expect(changeKinds([{ file: "src\\\\w.ts", additions: 1 }]).get("src")).toBe("add");
  });

  it("shows marks for modified files and kind keys together, none without either", () => {
    expect([...markedPaths(["a.ts"], new Map([["b.ts", "add" as const]]))].sort()).toEqual(["a.ts", "b.ts"]);
    expect(markedPaths(undefined, undefined).size).toBe(0);
  });
});

describe("the allowed filter", () => {
  const filter = allowedFilter(["src/x/y.ts", "README.md"]);
  it.each([
    [{ path: "src", type: "directory" }, true],
    [{ path: "src/x", type: "directory" }, true],
    [{ path: "src/x/y.ts", type: "file" }, true],
    [{ path: "src/x/z.ts", type: "file" }, false],
    [{ path: "README.md", type: "file" }, true],
    [{ path: "docs", type: "directory" }, false],
    [{ path: "src/x/y.ts", type: "directory" }, false],
  ])("%j passes: %s", (node, passes) => expect(passesFilter(node, filter)).toBe(passes));

  it("lets everything through without a list", () => expect(passesFilter({ path: "any", type: "file" }, allowedFilter(undefined))).toBe(true));

  it("opens every folder on the way to an allowed file", () => expect([...filter!.dirs]).toEqual(["src", "src/x"]));
  it("adds the folders of later files below known ones, top down", () =>
    expect([...allowedFilter(["a/b/c.ts", "a/b/d/e/f.ts", "a/g.ts", "h/i.ts"])!.dirs]).toEqual(["a", "a/b", "a/b/d", "a/b/d/e", "h"]));
});

describe("rows and selection", () => {
  it.each([
    [0, "file", 0],
    [0, "directory", 4],
    [2, "file", 8],
    [2, "directory", 28],
  ] as const)("level %i %s is indented %i px", (level, type, pixels) => expect(rowIndent(level, type)).toBe(pixels));

  it("toggles files in and out of the selection", () => {
    expect(toggleSelection([], "a")).toEqual(["a"]);
    expect(toggleSelection(["a", "b"], "a")).toEqual(["b"]);
  });

  it.each([
    [["a.ts", "b.ts"], "a.ts", ["a.ts", "b.ts"]],
    [["a.ts", "b.ts"], "c.ts", ["c.ts"]],
    [["a.ts"], "a.ts", ["a.ts"]],
    [[], "a.ts", ["a.ts"]],
  ])("with %j selected, acting on %s copies %j", (selected, path, paths) => expect(actionPaths(selected, path)).toEqual(paths));
});

describe("the flat list of rows", () => {
  const listing: Record<string, Array<{ path: string; type: string }>> = {
    "": [{ path: "src", type: "directory" }, { path: "docs", type: "directory" }, { path: "a.md", type: "file" }],
    src: [{ path: "src/lib", type: "directory" }, { path: "src/b.ts", type: "file" }],
    "src/lib": [{ path: "src/lib/c.ts", type: "file" }],
    docs: [{ path: "docs/d.md", type: "file" }],
  };
  const flat = (open: string[], allowed?: string[]) =>
    flattenTree("", 0, (path) => listing[path] ?? [], (path) => open.includes(path), allowedFilter(allowed));

  it("follows open folders depth first with their levels", () => {
    const tree = flat(["src", "src/lib"]);
    expect(tree.nodes.map((node) => node.path)).toEqual(["src", "src/lib", "src/lib/c.ts", "src/b.ts", "docs", "a.md"]);
    expect(tree.levels).toEqual([0, 1, 2, 1, 0, 0]);
  });

  it("draws one guide per open folder over its rows, dimmed while a subfolder is open", () => {
    expect(flat(["src", "src/lib"]).guides).toEqual([
      { level: 0, start: 1, end: 4, dim: true },
      { level: 1, start: 2, end: 3, dim: false },
    ]);
    expect(flat(["src"]).guides).toEqual([{ level: 0, start: 1, end: 3, dim: false }]);
  });

  it("keeps only allowed files and the folders on their way", () => {
    expect(flat(["src", "src/lib", "docs"], ["src/lib/c.ts"]).nodes.map((node) => node.path)).toEqual(["src", "src/lib", "src/lib/c.ts"]);
  });

  it.each([
    [1000, 24, 0, 480, { start: 0, end: 40 }],
    [1000, 24, 2400, 480, { start: 80, end: 140 }],
    [10, 24, 0, 480, { start: 0, end: 10 }],
    [0, 24, 0, 480, { start: 0, end: 0 }],
  ])("of %i rows of %i px at %i px in a %i px view draws %j", (count, row, top, height, range) =>
    expect(visibleRange(count, row, top, height)).toEqual(range));
});
