// The tree over a stand-in File service holding a small project: lazy listing, expansion, the
// allowed filter, change marks, selection and the row menu.
import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createStore } from "solid-js/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileNode } from "../../context/file/file";
import { applyDirectoryEvent } from "../../context/global-sync/reducer";
import { emptyDirectoryState } from "../../context/global-sync/types";

const project: Record<string, string[]> = {
  "": ["src", "docs", "README.md", "dist"],
  src: ["src/a", "src/c.ts"],
  "src/a": ["src/a/b.ts"],
  docs: ["docs/guide.md"],
  dist: ["dist/out.js"],
};
const folders = new Set(Object.keys(project));

const state = vi.hoisted(() => ({ listed: [] as string[], clipboard: [] as string[] }));

function makeFileService() {
  const [tree, setTree] = createStore<{
    dir: Record<string, { expanded: boolean; loaded?: boolean; children?: string[] }>;
  }>({
    dir: { "": { expanded: true } },
  });
  const node = (path: string): FileNode => ({
    path,
    name: path.split("/").pop()!,
    type: folders.has(path) ? "directory" : "file",
    ignored: path === "dist",
  });
  const list = (path: string) => {
    state.listed.push(path);
    setTree("dir", path, (dir) => ({ expanded: dir?.expanded ?? false, loaded: true, children: project[path] ?? [] }));
    return Promise.resolve();
  };
  return {
    tree: {
      list,
      state: (path: string) => tree.dir[path],
      children: (path: string) => (tree.dir[path]?.children ?? []).map(node),
      folders: (path: string) =>
        (tree.dir[path]?.children ?? []).flatMap((child, index) => (folders.has(child) ? [index] : [])),
      expand: (path: string) => {
        setTree("dir", path, (dir) => ({ ...(dir ?? {}), expanded: true }));
        void list(path);
      },
      collapse: (path: string) => setTree("dir", path, (dir) => ({ ...(dir ?? {}), expanded: false })),
    },
  };
}

let fileService = makeFileService();
vi.mock("../../context/file/file", () => ({ useFile: () => fileService }));
vi.mock("../../context/platform", () => ({ usePlatform: () => ({ os: "linux" }) }));
vi.mock("../../context/sync/sync", () => ({ useSync: () => ({ absolute: (path: string) => `/home/ann/p/${path}` }) }));
vi.mock("../../i18n", () => ({ useLanguage: () => ({ t: (key: string) => key }) }));
vi.mock("../../context/layout/layout", () => ({
  useLayout: () => ({ fileTree: { tab: () => "all", setTab: () => undefined } }),
}));

const { FileTree } = await import("./file-tree");
const { SessionFileTree } = await import("./session-file-tree");

beforeEach(() => {
  fileService = makeFileService();
  state.listed = [];
  state.clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text: string) => (state.clipboard.push(text), Promise.resolve()) },
  });
});
afterEach(() => document.body.replaceChildren());

const row = (path: string) => document.querySelector<HTMLElement>(`[data-slot="file-tree-row"][data-path="${path}"]`);
const rowPaths = () =>
  [...document.querySelectorAll<HTMLElement>('[data-slot="file-tree-row"]')].map((element) => element.dataset.path);

describe("FileTree", () => {
  it("lists the top level in listing order and a folder only when it is opened", async () => {
    render(() => <FileTree path="" />);
    await waitFor(() => expect(rowPaths()).toEqual(["src", "docs", "README.md", "dist"]));
    expect(state.listed).toEqual([""]);
    fireEvent.click(row("src")!);
    await waitFor(() => expect(rowPaths()).toEqual(["src", "src/a", "src/c.ts", "docs", "README.md", "dist"]));
    expect(state.listed).toContain("src");
    expect(row("src")!.dataset.expanded).toBe("");
    fireEvent.click(row("src")!);
    await waitFor(() => expect(rowPaths()).toEqual(["src", "docs", "README.md", "dist"]));
  });

  // Indents and guides sit at the start of the reading direction, so right to left they mirror.
  it("indents rows by level from the line's start and marks ignored entries", async () => {
    render(() => <FileTree path="" />);
    await waitFor(() => expect(row("dist")).not.toBeNull());
    expect(row("dist")!.dataset.tone).toBe("ignored");
    const indent = (path: string) => row(path)!.style.getPropertyValue("padding-inline-start");
    expect(indent("README.md")).toBe("0px");
    expect(indent("src")).toBe("4px");
    fireEvent.click(row("src")!);
    await waitFor(() => expect(row("src/c.ts")).not.toBeNull());
    expect(indent("src/c.ts")).toBe("0px");
    expect(indent("src/a")).toBe("16px");
    const guide = document.querySelector<HTMLElement>('[data-slot="file-tree-guide"]')!;
    expect(guide.style.getPropertyValue("inset-inline-start")).toBe("12px");
    for (const element of [row("src/a")!, guide]) {
      expect(element.style.paddingLeft).toBe("");
      expect(element.style.left).toBe("");
    }
  });

  it("narrowed to changed files, opens the folders on the way by itself and shows only those files", async () => {
    render(() => <FileTree path="" allowed={["src/a/b.ts"]} />);
    await waitFor(() => expect(rowPaths()).toEqual(["src", "src/a", "src/a/b.ts"]));
  });

  it("narrowed to a change list too long for one slice, shows no other rows while the list is read", async () => {
    const allowed = [...Array.from({ length: 20_000 }, (_, index) => `gen/out-${index}.js`), "src/a/b.ts"];
    render(() => <FileTree path="" allowed={allowed} />);
    const seen = new Set<string>();
    await waitFor(() => {
      for (const path of rowPaths()) seen.add(path!);
      expect(rowPaths()).toEqual(["src", "src/a", "src/a/b.ts"]);
    });
    expect([...seen].sort()).toEqual(["src", "src/a", "src/a/b.ts"]);
  });

  it("marks changed files with their letter and folders with a dot of their kind", async () => {
    const kinds = new Map([
      ["src/a/b.ts", "add" as const],
      ["src/a", "add" as const],
      ["src", "mix" as const],
      ["src/c.ts", "del" as const],
    ]);
    render(() => (
      <FileTree path="" allowed={["src/a/b.ts", "src/c.ts"]} kinds={kinds} modified={["src/a/b.ts", "src/c.ts"]} />
    ));
    await waitFor(() => expect(row("src/a/b.ts")).not.toBeNull());
    const letter = (path: string) => row(path)!.querySelector('[data-slot="file-tree-letter"]')?.textContent;
    const dot = (path: string) => row(path)!.querySelector<HTMLElement>('[data-slot="file-tree-dot"]')?.dataset.kind;
    expect([letter("src/a/b.ts"), letter("src/c.ts"), dot("src/a"), dot("src")]).toEqual(["A", "D", "add", "mix"]);
    expect(row("src/a/b.ts")!.dataset.tone).toBe("add");
  });

  it("reports file clicks and builds a selection with Cmd-clicks", async () => {
    const clicked: string[] = [];
    const selections: string[][] = [];
    render(() => (
      <FileTree
        path=""
        onFileClick={(node) => clicked.push(node.path)}
        onSelectionChange={(paths) => selections.push(paths)}
      />
    ));
    await waitFor(() => expect(row("README.md")).not.toBeNull());
    fireEvent.click(row("README.md")!);
    fireEvent.click(row("README.md")!, { metaKey: true });
    fireEvent.click(row("README.md")!, { metaKey: true });
    expect(clicked).toEqual(["README.md"]);
    expect(selections).toEqual([["README.md"], []]);
  });

  it("copies every selected path from the row menu of a selected file, else only the clicked one", async () => {
    render(() => <FileTree path="" allowed={["src/c.ts", "README.md", "docs/guide.md"]} />);
    await waitFor(() => expect(row("docs/guide.md")).not.toBeNull());
    fireEvent.click(row("src/c.ts")!, { metaKey: true });
    fireEvent.click(row("README.md")!, { metaKey: true });
    fireEvent.contextMenu(row("README.md")!, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByText("common.copyRelativePath"));
    fireEvent.contextMenu(row("docs/guide.md")!, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByText("common.copyAbsolutePath"));
    expect(state.clipboard).toEqual(["src/c.ts\nREADME.md", "/home/ann/p/docs/guide.md"]);
    expect(screen.queryByText("common.copyRelativePath")).toBeNull();
  });

  it("puts the path into the drag data as text and as a file URI", async () => {
    render(() => <FileTree path="" />);
    await waitFor(() => expect(row("README.md")).not.toBeNull());
    const data: Record<string, string> = {};
    const dataTransfer = {
      setData: (type: string, value: string) => (data[type] = value),
      setDragImage: vi.fn(),
      effectAllowed: "",
    };
    fireEvent.dragStart(row("README.md")!, { dataTransfer });
    expect(data).toEqual({ "text/plain": "file:README.md", "text/uri-list": "file://README.md" });
    expect(dataTransfer.effectAllowed).toBe("copy");
    expect(row("README.md")!.getAttribute("draggable")).toBe("true");
  });
});

describe("SessionFileTree", () => {
  // The sync store puts a session's new diff over the old one in place (entries matched by file),
  // so the list keeps its identity while what it holds changes: the marks must follow all the same.
  type Entry = { file: string; additions: number; deletions: number };
  const entry = (file: string, additions: number, deletions: number) => ({
    file,
    before: "",
    after: "",
    additions,
    deletions,
  });
  const cases: [string, Entry[], Entry[], Record<string, string | undefined>][] = [
    ["every change undone", [{ file: "README.md", additions: 1, deletions: 3 }], [], { "README.md": undefined }],
    [
      "one changed file in place of another",
      [{ file: "README.md", additions: 1, deletions: 0 }],
      [{ file: "src/c.ts", additions: 0, deletions: 4 }],
      { "README.md": undefined, src: "del" },
    ],
    [
      "an added file now also losing lines",
      [{ file: "README.md", additions: 2, deletions: 0 }],
      [{ file: "README.md", additions: 2, deletions: 1 }],
      { "README.md": "M" },
    ],
    [
      "a changed file now only losing lines, after another",
      [
        { file: "src/c.ts", additions: 1, deletions: 0 },
        { file: "README.md", additions: 3, deletions: 1 },
      ],
      [{ file: "README.md", additions: 0, deletions: 4 }],
      { "README.md": "D", src: undefined },
    ],
    [
      "the same files, one of them now only added to",
      [
        { file: "README.md", additions: 1, deletions: 0 },
        { file: "src/a/b.ts", additions: 1, deletions: 0 },
        { file: "src/c.ts", additions: 2, deletions: 2 },
      ],
      [
        { file: "README.md", additions: 1, deletions: 0 },
        { file: "src/a/b.ts", additions: 1, deletions: 0 },
        { file: "src/c.ts", additions: 5, deletions: 0 },
      ],
      { "README.md": "A", src: "add" },
    ],
  ];
  it.each(cases)(
    "keeps the marks of the all-files tab true to the diff: %s",
    async (_name, before, after, expected) => {
      const [folder, setFolder] = createStore(emptyDirectoryState());
      const hooks = { push: () => undefined, writeVcsCache: () => undefined, refreshLsp: () => undefined };
      const diff = (list: Entry[]) =>
        applyDirectoryEvent(
          "/p",
          {
            type: "session.diff",
            properties: {
              sessionID: "ses_1",
              diff: list.map((item) => entry(item.file, item.additions, item.deletions)),
            },
          },
          folder,
          setFolder,
          hooks,
        );
      diff(before);
      const diffs = () => folder.session_diff.ses_1 ?? [];
      render(() => (
        <SessionFileTree
          diffs={diffs()}
          changeCount={diffs().length}
          diffsLoaded={true}
          onFileClick={() => undefined}
          onChangeClick={() => undefined}
        />
      ));
      await waitFor(() => expect(row("README.md")?.querySelector('[data-slot="file-tree-letter"]')).not.toBeNull());
      diff(after);
      const mark = (path: string) => {
        const element = row(path)!;
        return (
          element.querySelector('[data-slot="file-tree-letter"]')?.textContent ??
          element.querySelector<HTMLElement>('[data-slot="file-tree-dot"]')?.dataset.kind
        );
      };
      await waitFor(() =>
        expect(Object.fromEntries(Object.keys(expected).map((path) => [path, mark(path)]))).toEqual(expected),
      );
    },
  );
});
