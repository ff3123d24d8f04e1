import { describe, expect, it } from "vitest";
import { mergeListing } from "./listing-merge";

describe("merging a folder's new listing", () => {
  const node = (path: string, type: "file" | "directory" = "file", ignored = false) => ({
    path,
    name: path.split("/").pop()!,
    type,
    ignored,
  });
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
    const merged = mergeListing(
      [node("old", "directory"), node("gone.txt"), node("kept", "directory")],
      [node("./kept", "directory"), node("./new.ts")],
      same,
    );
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
