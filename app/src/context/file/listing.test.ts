// Listing answers become tree nodes the same way whether they are parsed here or in the worker.
import { describe, expect, it } from "vitest";
import { columnsFromText, entriesFromColumns } from "./listing-columns";
import { parseListing } from "./listing";

const entry = (path: string, type = "file", ignored = false) => ({ name: path.split("/").pop(), path, type, ignored, absolute: `/p/${path}` });

describe("folder listings", () => {
  it.each([
    ["an empty answer", "", []],
    ["an answer that is not a list", '{"message":"no"}', []],
    [
      "folders, ignored and non-ASCII entries, in the engine's order",
      JSON.stringify([entry("src", "directory"), entry("dist", "directory", true), entry("文档/说明.txt"), entry("a.log", "file", true)]),
      [
        { path: "src", name: "src", type: "directory", ignored: false },
        { path: "dist", name: "dist", type: "directory", ignored: true },
        { path: "文档/说明.txt", name: "说明.txt", type: "file", ignored: false },
        { path: "a.log", name: "a.log", type: "file", ignored: true },
      ],
    ],
    ["entries without a path are left out; a missing name is the path's last part", JSON.stringify([{ name: "x" }, { path: "d/e.ts" }]), [
      { path: "d/e.ts", name: "e.ts", type: "file", ignored: false },
    ]],
  ])("%s", async (_name, text, nodes) => {
    expect([...entriesFromColumns(columnsFromText(text))].filter(Boolean)).toEqual(nodes);
    expect(await parseListing(text)).toEqual(nodes);
    expect(await parseListing(new TextEncoder().encode(text).buffer as ArrayBuffer)).toEqual(nodes);
  });

  it("parses a listing of 100,000 entries in slices without losing or reordering any", async () => {
    const entries = Array.from({ length: 100_000 }, (_, index) => entry(`big/file-${index}.ts`, "file", index % 7 === 0));
    const nodes = await parseListing(new TextEncoder().encode(JSON.stringify(entries)).buffer as ArrayBuffer);
    expect(nodes.length).toBe(100_000);
    expect(nodes[99_999]).toEqual({ path: "big/file-99999.ts", name: "file-99999.ts", type: "file", ignored: false });
    expect(nodes.filter((node) => node.ignored).length).toBe(Math.ceil(100_000 / 7));
  });
});
