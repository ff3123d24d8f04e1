import { describe, expect, it } from "vitest";
import { actionPaths, allowedFilter, changeKinds, changePath, markedPaths, passesFilter, rowIndent, toggleSelection } from "./tree-rules";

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
