// Listing answers become tree nodes the same way whether they are parsed here or in the worker, and a
// listing merged with the folder's previous one keeps the nodes of every entry that did not change.
import { describe, expect, it } from "vitest";
import { columnsFromText, entryViews, runLength } from "./listing-columns";
import { listingColumns, mergeColumnsInSlices } from "./listing";
import type { ListedNode } from "./listing-merge";

const entry = (path: string, type = "file", ignored = false) => ({
  name: path.split("/").pop(),
  path,
  type,
  ignored,
  absolute: `/p/${path}`,
});
const same = (path: string) => path;
const bytes = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).buffer as ArrayBuffer;
const merged = async (previous: ListedNode[], body: ArrayBuffer | string | ReadableStream<Uint8Array>) =>
  mergeColumnsInSlices(previous, await listingColumns(body), same);

describe("folder listings", () => {
  it.each([
    ["an empty answer", "", []],
    ["an answer that is not a list", '{"message":"no"}', []],
    [
      "folders, ignored and non-ASCII entries, in the engine's order",
      JSON.stringify([
        entry("src", "directory"),
        entry("dist", "directory", true),
        entry("文档/说明.txt"),
        entry("a.log", "file", true),
      ]),
      [
        { path: "src", name: "src", type: "directory", ignored: false },
        { path: "dist", name: "dist", type: "directory", ignored: true },
        { path: "文档/说明.txt", name: "说明.txt", type: "file", ignored: false },
        { path: "a.log", name: "a.log", type: "file", ignored: true },
      ],
    ],
    [
      "entries without a path are left out; a missing name is the path's last part",
      JSON.stringify([{ name: "x" }, { path: "d/e.ts" }]),
      [{ path: "d/e.ts", name: "e.ts", type: "file", ignored: false }],
    ],
  ])("%s", async (_name, text, nodes) => {
    // As text, as bytes, and as a stream whose pieces cut characters of several bytes apart.
    const encoded = new TextEncoder().encode(text);
    const stream = () =>
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (let start = 0; start < encoded.length; start += 5) controller.enqueue(encoded.slice(start, start + 5));
          controller.close();
        },
      });
    for (const body of [text, encoded.buffer as ArrayBuffer, stream()]) {
      const result = await merged([], body);
      expect(result.nodes).toEqual(nodes);
      expect(result.paths).toEqual(nodes.map((node) => node.path));
      expect(result.folders).toEqual(nodes.flatMap((node, index) => (node.type === "directory" ? [index] : [])));
    }
  });

  it("cuts the columns apart a run at a time, with a pause before each run", () => {
    const entries = Array.from({ length: 2 * runLength + 1 }, (_, index) =>
      entry(`f-${index}`, index === runLength ? "directory" : "file"),
    );
    // The same view is filled in for every entry, so each is copied as it comes.
    const steps = Array.from(entryViews(columnsFromText(JSON.stringify(entries))), (step) => step && { ...step });
    expect(steps.flatMap((step, index) => (step ? [] : [index]))).toEqual([0, runLength + 1, 2 * runLength + 2]);
    const views = steps.filter(Boolean);
    expect(views.map((view) => view!.path)).toEqual(entries.map((item) => item.path));
    expect(views[runLength]).toEqual({
      path: `f-${runLength}`,
      name: `f-${runLength}`,
      type: "directory",
      ignored: false,
    });
  });

  it("merges a listing of 100,000 entries in slices without losing or reordering any", async () => {
    const entries = Array.from({ length: 100_000 }, (_, index) =>
      entry(`big/file-${index}.ts`, "file", index % 7 === 0),
    );
    const { nodes } = await merged([], bytes(entries));
    expect(nodes.length).toBe(100_000);
    expect(nodes[99_999]).toEqual({ path: "big/file-99999.ts", name: "file-99999.ts", type: "file", ignored: false });
    expect(nodes.filter((node) => node.ignored).length).toBe(Math.ceil(100_000 / 7));
  });

  describe("a large folder listed again", () => {
    const entries = Array.from({ length: 20_000 }, (_, index) =>
      entry(`big/file-${String(index).padStart(5, "0")}.ts`, "file", index % 7 === 0),
    );
    let first: Awaited<ReturnType<typeof merged>>;

    // Each case: the new listing, and which of its entries are new (every other keeps its node).
    it.each([
      ["unchanged", entries, []],
      ["with a file added at the top", [entry("big/0-added.ts"), ...entries], ["big/0-added.ts"]],
      [
        "with a file added in the middle and one removed",
        [...entries.slice(0, 500), entry("big/file-00500-b.ts"), ...entries.slice(502)],
        ["big/file-00500-b.ts"],
      ],
      ["with 2,000 files removed from the middle", [...entries.slice(0, 8_000), ...entries.slice(10_000)], []],
      [
        "with one file now ignored",
        entries.map((item, index) => (index === 3 ? { ...item, ignored: true } : item)),
        [entries[3].path],
      ],
      ["in reverse order", [...entries].reverse(), []],
    ] as const)("%s keeps the nodes of the entries that did not change", async (_name, listing, fresh) => {
      first ??= await merged([], bytes(entries));
      const again = await merged(first.nodes, bytes(listing));
      expect(again.paths).toEqual(listing.map((item) => item.path));
      expect(again.nodes.map((node) => node.ignored)).toEqual(listing.map((item) => item.ignored));
      expect(again.changed).toBe(listing !== entries);
      const kept = new Set(first.nodes);
      expect(again.nodes.filter((node) => !kept.has(node)).map((node) => node.path)).toEqual(fresh);
    });
  });
});
