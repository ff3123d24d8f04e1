import { describe, expect, it } from "vitest";
import {
  actionPaths,
  allowedFilter,
  allowedFilterSteps,
  buildTree,
  changeKinds,
  changePath,
  filterRows,
  flattenTree,
  folderPositions,
  markedPaths,
  passesFilter,
  rowIndent,
  toggleSelection,
  treeWindow,
  visibleRange,
} from "./tree-rules";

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

  it("lets everything through without a list", () =>
    expect(passesFilter({ path: "any", type: "file" }, allowedFilter(undefined))).toBe(true));

  it("opens every folder on the way to an allowed file", () => expect([...filter!.dirs]).toEqual(["src", "src/x"]));
  it("adds the folders of later files below known ones, top down", () =>
    expect([...allowedFilter(["a/b/c.ts", "a/b/d/e/f.ts", "a/g.ts", "h/i.ts"])!.dirs]).toEqual([
      "a",
      "a/b",
      "a/b/d",
      "a/b/d/e",
      "h",
    ]));

  it("finds every folder when files of one folder follow each other, or come back to it later", () => {
    const paths = [
      "a/b/1.ts",
      "a/b/2.ts",
      "a/bc/3.ts",
      "a/b/4.ts",
      "a/b/c/5.ts",
      "ab/6.ts",
      "a/b/7.ts",
      "top.ts",
      "/abs/8.ts",
    ];
    const filter = allowedFilter(paths)!;
    expect([...filter.dirs].sort()).toEqual(["a", "a/b", "a/b/c", "a/bc", "ab"]);
    expect([...filter.files]).toEqual(paths);
  });

  it("pauses between steps of a long list and gives the same filter in the end", () => {
    const paths = Array.from({ length: 5000 }, (_, index) => `d${index % 7}/f${index}.ts`);
    const steps = allowedFilterSteps(paths);
    let pauses = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) pauses++;
    expect(pauses).toBeGreaterThanOrEqual(4);
    expect(step.value).toEqual(allowedFilter(paths));
    expect(step.value.dirs.size).toBe(7);
  });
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
  ])("with %j selected, acting on %s copies %j", (selected, path, paths) =>
    expect(actionPaths(selected, path)).toEqual(paths),
  );
});

describe("the flat list of rows", () => {
  const listing: Record<string, Array<{ path: string; type: string }>> = {
    "": [
      { path: "src", type: "directory" },
      { path: "docs", type: "directory" },
      { path: "a.md", type: "file" },
    ],
    src: [
      { path: "src/lib", type: "directory" },
      { path: "src/b.ts", type: "file" },
    ],
    "src/lib": [{ path: "src/lib/c.ts", type: "file" }],
    docs: [{ path: "docs/d.md", type: "file" }],
  };
  const flat = (open: string[], allowed?: string[]) =>
    flattenTree(
      "",
      0,
      (path) => listing[path] ?? [],
      (path) => open.includes(path),
      allowedFilter(allowed),
    );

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
    expect(flat(["src", "src/lib", "docs"], ["src/lib/c.ts"]).nodes.map((node) => node.path)).toEqual([
      "src",
      "src/lib",
      "src/lib/c.ts",
    ]);
  });

  it("narrows a folder's rows to the filter and keeps where its folders are", () => {
    const rows = listing[""];
    expect(folderPositions(rows)).toEqual([0, 1]);
    expect(filterRows(rows, [0, 1], undefined).rows).toBe(rows);
    const narrowed = filterRows(rows, [0, 1], allowedFilter(["docs/d.md", "a.md"]));
    expect(narrowed.rows.map((node) => node.path)).toEqual(["docs", "a.md"]);
    expect(narrowed.folders).toEqual([0]);
  });

  it("counts the rows of open folders only, and walks no folder that is closed", () => {
    const asked: string[] = [];
    const tree = buildTree(
      "",
      0,
      (path) => (asked.push(path), { rows: listing[path] ?? [], folders: folderPositions(listing[path] ?? []) }),
      (path) => path === "src",
    );
    expect(tree.size).toBe(5);
    expect(asked).toEqual(["", "src"]);
    expect(tree.open.map(({ at, block }) => [at, block.level, block.size])).toEqual([[0, 1, 2]]);
  });

  // A deeper tree with folders open at several depths, closed ones between them, and an empty one.
  const deep: Record<string, Array<{ path: string; type: string }>> = { "": [] };
  const add = (folder: string, name: string, type = "file") => {
    const path = folder ? `${folder}/${name}` : name;
    (deep[folder] ??= []).push({ path, type });
    if (type === "directory") deep[path] ??= [];
    return path;
  };
  for (let top = 0; top < 4; top++) {
    const dir = add("", `t${top}`, "directory");
    for (let file = 0; file < top * 3; file++) add(dir, `f${file}.ts`);
    const sub = add(dir, "sub", "directory");
    for (let file = 0; file < 5; file++) add(sub, `g${file}.ts`);
    add(sub, "empty", "directory");
    add(dir, "shut", "directory");
    add(dir, "last.ts");
  }
  add("t1/shut", "hidden.ts");
  add("", "root.md");
  const open = new Set(["t0", "t0/sub", "t0/sub/empty", "t1", "t2/sub", "t3", "t3/sub"]);
  const rowsOf = (path: string) => ({ rows: deep[path] ?? [], folders: folderPositions(deep[path] ?? []) });
  const whole = flattenTree(
    "",
    0,
    (path) => deep[path] ?? [],
    (path) => open.has(path),
  );

  it.each([
    [0, 5],
    [3, 9],
    [4, 5],
    [10, 30],
    [17, 18],
    [0, 1000],
    [whole.nodes.length - 2, whole.nodes.length + 5],
  ])("rows %i to %i of the tree, with their guides, are the same as those of the whole list", (start, end) => {
    const window = treeWindow(
      buildTree("", 0, rowsOf, (path) => open.has(path)),
      start,
      end,
    );
    expect(window.nodes).toEqual(whole.nodes.slice(start, end));
    expect(window.levels).toEqual(whole.levels.slice(start, end));
    expect(window.guides).toEqual(whole.guides.filter((guide) => guide.end > start && guide.start < end));
  });

  it("lists the whole deep tree depth first", () => {
    expect(whole.nodes.slice(0, 9).map((node) => node.path)).toEqual([
      "t0",
      "t0/sub",
      "t0/sub/g0.ts",
      "t0/sub/g1.ts",
      "t0/sub/g2.ts",
      "t0/sub/g3.ts",
      "t0/sub/g4.ts",
      "t0/sub/empty",
      "t0/shut",
    ]);
    expect(whole.guides.slice(0, 3)).toEqual([
      { level: 0, start: 1, end: 10, dim: true },
      { level: 1, start: 2, end: 8, dim: true },
      { level: 2, start: 8, end: 8, dim: false },
    ]);
  });

  it.each([
    [1000, 24, 0, 480, { start: 0, end: 40 }],
    [1000, 24, 2400, 480, { start: 80, end: 140 }],
    [10, 24, 0, 480, { start: 0, end: 10 }],
    [0, 24, 0, 480, { start: 0, end: 0 }],
  ])("of %i rows of %i px at %i px in a %i px view draws %j", (count, row, top, height, range) =>
    expect(visibleRange(count, row, top, height)).toEqual(range),
  );
});
