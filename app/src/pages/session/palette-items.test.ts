import { describe, expect, it } from "vitest";
import type { CommandOption } from "../../command/catalog";
import {
  offeredCommands,
  paletteItems,
  recentFiles,
  rootFiles,
  splitPath,
  suggestedCommands,
  type PaletteItem,
  type PaletteSource,
} from "./palette-items";

const command = (id: string, extra: Partial<CommandOption> = {}): CommandOption => ({ id, title: id, ...extra });
const fileItem = (path: string): PaletteItem => ({
  id: `file:${path}`,
  type: "file",
  title: path,
  category: "Files",
  path,
});
const commandItem = (option: CommandOption): PaletteItem => ({
  id: `command:${option.id}`,
  type: "command",
  title: option.title,
  category: "Commands",
  option,
});

function source(overrides: Partial<PaletteSource> = {}): PaletteSource {
  return {
    mode: undefined,
    commands: () => [commandItem(command("session.new")), commandItem(command("terminal.toggle"))],
    suggested: () => [commandItem(command("session.new"))],
    recent: () => [fileItem("src/open.ts")],
    root: () => [fileItem("README.md"), fileItem("src/open.ts")],
    rootListed: () => undefined,
    search: async (query) => [fileItem(`found/${query}.ts`)],
    ...overrides,
  };
}
const ids = (items: PaletteItem[]) => items.map((item) => item.id);

describe("palette items", () => {
  it("offers enabled commands other than the palette and suggestions", () => {
    const offered = offeredCommands([
      command("a"),
      command("b", { disabled: true }),
      command("file.open"),
      command("suggested.x"),
      command("c"),
    ]);
    expect(offered.map((option) => option.id)).toEqual(["a", "c"]);
  });

  it.each([
    [
      "files mode, empty query: recent then top-level files, once each",
      { mode: "files" as const },
      "",
      ["file:src/open.ts", "file:README.md"],
    ],
    [
      "default mode, empty query: suggested commands then recent files",
      {},
      " ",
      ["command:session.new", "file:src/open.ts"],
    ],
    ["files mode with a query: the search results", { mode: "files" as const }, "abc", ["file:found/abc.ts"]],
    [
      "default mode with a query: all commands then the search results",
      {},
      "abc",
      ["command:session.new", "command:terminal.toggle", "file:found/abc.ts"],
    ],
  ])("%s", async (_, overrides, text, expected) =>
    expect(ids(await paletteItems(text, source(overrides)))).toEqual(expected),
  );

  it("waits for the top-level listing when nothing is open and it is not listed yet", async () => {
    let listed: PaletteItem[] = [];
    let waited = false;
    const items = await paletteItems(
      "",
      source({
        mode: "files",
        recent: () => [],
        root: () => listed,
        rootListed: () => {
          waited = true;
          return Promise.resolve().then(() => void (listed = [fileItem("a.md"), fileItem("b.md")]));
        },
      }),
    );
    expect(waited).toBe(true);
    expect(ids(items)).toEqual(["file:a.md", "file:b.md"]);
  });

  it("shows only commands when the search fails", async () => {
    const items = await paletteItems("x", source({ search: () => Promise.reject(new Error("offline")) }));
    expect(ids(items)).toEqual(["command:session.new", "command:terminal.toggle"]);
  });
});

describe("suggested commands", () => {
  const offered = ["terminal.toggle", "session.next", "model.choose", "session.new", "a", "b", "c"].map((id) =>
    command(id),
  );
  it.each([
    ["usage history first, in order of use", ["model.choose", "gone", "a"], ["model.choose", "a"]],
    ["without history the usual five in their order", [], ["session.new", "session.next", "terminal.toggle"]],
  ])("%s", (_, frequent, expected) =>
    expect(suggestedCommands(offered, frequent).map((option) => option.id)).toEqual(expected),
  );

  it("falls back to the first five offered commands", () => {
    const plain = ["a", "b", "c", "d", "e", "f"].map((id) => command(id));
    expect(suggestedCommands(plain, []).map((option) => option.id)).toEqual(["a", "b", "c", "d", "e"]);
  });
});

describe("recent and top-level files", () => {
  const pathFromTab = (key: string) => (key.startsWith("file://") ? key.slice(7) : undefined);
  it("lists open files with the active one first, without duplicates, at most five", () => {
    const all = ["context", "file://a", "file://b", "file://c", "file://d", "file://e", "file://f"];
    expect(recentFiles({ all, active: "file://c" }, pathFromTab)).toEqual(["c", "a", "b", "d", "e"]);
    expect(recentFiles({ all: ["context"], active: "context" }, pathFromTab)).toEqual([]);
  });

  it("sorts top-level files in locale order and skips folders", () => {
    const nodes = ["zeta.md", "Alpha.md", "beta.md", "src", "gamma.md", "delta.md", "eps.md"].map((path) => ({
      path,
      type: path === "src" ? "directory" : "file",
    }));
    expect(rootFiles(nodes)).toEqual(["Alpha.md", "beta.md", "delta.md", "eps.md", "gamma.md"]);
  });

  it("splits a path into its folder with a slash and its name", () => {
    expect(splitPath("src/a/b.ts")).toEqual({ directory: "src/a/", name: "b.ts" });
    expect(splitPath("README.md")).toEqual({ directory: "", name: "README.md" });
  });
});
