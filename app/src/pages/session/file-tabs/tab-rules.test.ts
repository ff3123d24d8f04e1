import { cleanup, render } from "@solidjs/testing-library";
import { toaster as primitiveToaster } from "@kobalte/core/toast";
import { ToastRegion } from "@velmor/ui/src/toast";
import { describe, expect, it, vi } from "vitest";
import { normalizePath, pathOfTab } from "../../../context/file/path";
import { previewKind } from "../previews";
import { createTabDragHandlers } from "./drag";
import { createLargeFileGuard } from "./large-file";
import {
  largeFileSize,
  normalizeTab,
  normalizeTabs,
  openTab,
  selectionPreview,
  shownTab,
  svgText,
  tabBody,
  type FileRecordView,
} from "./tab-rules";

const root = "/home/ann/project";
const file = {
  tab: (path: string) => `file://${normalizePath(path, root)}`,
  pathFromTab: (key: string) => pathOfTab(key, root),
};

describe("tab keys", () => {
  it.each(["./src/a.ts", "file://src/a.ts?x=1#y", `${root}/src/a.ts`, "file:///home/ann/project/src/a.ts"])(
    "%s opens the tab file://src/a.ts",
    (input) => expect(normalizeTab(file.tab(input), file)).toBe("file://src/a.ts"),
  );

  it("rewrites a stored list to one key per file, keeping the first place", () => {
    expect(normalizeTabs(["file://./a", "context", "file://a", "file://b", `file://${root}/b`], file)).toEqual([
      "file://a",
      "context",
      "file://b",
    ]);
  });

  it('keeps the tab of a listed name holding "#" or "?", and loads that file', () => {
    const open = vi.fn();
    const load = vi.fn();
    for (const name of ["hash#name.txt", "docs/why?.md"]) {
      const key = file.tab(name);
      expect(normalizeTabs([key, "context"], file)).toEqual([`file://${name}`, "context"]);
      expect(shownTab({ all: [key], active: key }, file)).toBe(`file://${name}`);
      openTab(key, { ...file, load }, () => ({ open }));
      expect(load).toHaveBeenLastCalledWith(name);
    }
  });

  it("leaves keys that are not file tabs alone", () => {
    expect(normalizeTab("context", file)).toBe("context");
    expect(file.pathFromTab("context")).toBeUndefined();
  });

  it("opens the normal key and loads its file", () => {
    const open = vi.fn();
    const load = vi.fn();
    expect(openTab("file://./docs/x.md#top", { ...file, load }, () => ({ open }))).toBe("file://docs/x.md");
    expect(open).toHaveBeenCalledWith("file://docs/x.md");
    expect(load).toHaveBeenCalledWith("docs/x.md");
    openTab("context", { ...file, load }, () => ({ open }));
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe("the tab shown", () => {
  it.each([
    [{ all: ["context", "file://a"], active: "context" }, "context"],
    [{ all: ["context", "file://a", "file://b"], active: "file://b" }, "file://b"],
    [{ all: ["context", "file://./b"], active: "file://./b" }, "file://b"],
    [{ all: ["context", "file://a", "file://b"], active: undefined }, "file://a"],
    [{ all: ["context"], active: "review" }, "context"],
    [{ all: [], active: undefined }, undefined],
  ])("%j shows %s", (tabs, expected) => expect(shownTab(tabs, file)).toBe(expected));
});

describe("the large-file guard", () => {
  it.each([
    [10_485_760, undefined],
    [10_485_761, "10.0"],
    [15 * 1_048_576, "15.0"],
    [undefined, undefined],
  ])("a file of %s bytes asks with %s", (bytes, shown) => expect(largeFileSize(bytes)).toBe(shown));

  it("opens a small file at once and asks before a large one", async () => {
    const open = vi.fn();
    const toast = vi.fn();
    const sizes: Record<string, number> = { "/p/small.log": 10_485_760, "/p/big.log": 10_485_761 };
    const guard = createLargeFileGuard({
      size: async (path) => sizes[path],
      absolute: (path) => `/p/${path}`,
      open,
      toast,
    });
    await guard("small.log");
    expect(open).toHaveBeenCalledWith("small.log");
    await guard("big.log");
    expect(open).toHaveBeenCalledTimes(1);
    const options = toast.mock.calls[0][0];
    expect(options).toMatchObject({
      persistent: true,
      title: "文件较大（10.0 MB）",
      description: "预览可能需要较长时间，建议在文件管理器中打开",
    });
    expect(options.actions.map((action: { label: string }) => action.label)).toEqual(["仍然预览", "取消"]);
    options.actions[0].onClick();
    expect(open).toHaveBeenLastCalledWith("big.log");
  });

  it("asks once per file, however often the file is clicked while its question is open", async () => {
    vi.useFakeTimers();
    render(() => ToastRegion({}));
    try {
      const open = vi.fn();
      const sizes: Record<string, number> = { "/p/big.log": 11 * 1_048_576, "/p/huge.log": 12 * 1_048_576 };
      const guard = createLargeFileGuard({ size: async (path) => sizes[path], absolute: (path) => `/p/${path}`, open });
      const questions = () =>
        [...document.querySelectorAll('[data-component="toast"] [data-slot="toast-title"]')].map(
          (title) => title.textContent,
        );
      await guard("big.log");
      await guard("big.log");
      await guard("huge.log");
      await guard("big.log");
      await vi.advanceTimersByTimeAsync(500);
      expect(questions().sort()).toEqual(["文件较大（11.0 MB）", "文件较大（12.0 MB）"]);
      // The question left is the file's last one, and it still opens the file.
      const preview = [...document.querySelectorAll<HTMLElement>('[data-slot="toast-action"]')].find(
        (button) =>
          button.textContent === "仍然预览" &&
          button.closest('[data-component="toast"]')?.textContent?.includes("11.0 MB"),
      );
      preview?.click();
      expect(open).toHaveBeenCalledExactlyOnceWith("big.log");
      await vi.advanceTimersByTimeAsync(500);
      expect(questions()).toEqual(["文件较大（12.0 MB）"]);
    } finally {
      primitiveToaster.clear();
      await vi.runAllTimersAsync();
      cleanup();
      vi.useRealTimers();
    }
  });

  it("opens the file without asking when its size cannot be read", async () => {
    const open = vi.fn();
    const toast = vi.fn();
    const guard = createLargeFileGuard({
      size: () => Promise.reject(new Error("no fs")),
      absolute: (path) => path,
      open,
      toast,
    });
    await guard("a.bin");
    expect(open).toHaveBeenCalledWith("a.bin");
    expect(toast).not.toHaveBeenCalled();
  });
});

describe("the body of a file tab", () => {
  const loaded = (content: FileRecordView["content"]): FileRecordView => ({ loaded: true, content });
  const binary = loaded({ type: "binary", content: "" });
  it.each<[string, FileRecordView | undefined, string, string?]>([
    ["a.png", loaded({ type: "binary", content: "iVBO", encoding: "base64", mimeType: "image/png" }), "image"],
    ["a.svg", loaded({ type: "text", content: "<svg/>", mimeType: "image/svg+xml" }), "svg"],
    ["a.svg", loaded({ type: "binary", content: "PHN2Zy8+", encoding: "base64", mimeType: "image/svg+xml" }), "svg"],
    ["Report.DOC", binary, "preview", "word"],
    ["b.xlsx", binary, "preview", "spreadsheet"],
    ["c.pptx", binary, "preview", "presentation"],
    ["d.pdf", binary, "preview", "pdf"],
    ["e.drawio.xml", loaded({ type: "text", content: "<mxfile/>" }), "preview", "drawio"],
    ["f.zip", binary, "binary"],
    ["notes.docx.txt", loaded({ type: "text", content: "x" }), "text"],
    ["g.ts", { loading: true, loaded: false }, "loading"],
    ["h.ts", { loaded: false, error: "No such file" }, "error"],
    ["i.ts", undefined, "empty"],
  ])("%s shows %s", (path, record, kind, preview) => {
    const body = tabBody(path, record, previewKind);
    expect(body.kind).toBe(kind);
    if (preview) expect(body).toMatchObject({ preview });
  });

  it("decodes SVG sources and refuses what does not decode", () => {
    expect(svgText({ content: "PHN2Zy8+", encoding: "base64" })).toBe("<svg/>");
    expect(svgText({ content: "<svg/>" })).toBe("<svg/>");
    expect(svgText({ content: "%%%not base64", encoding: "base64" })).toBeUndefined();
  });
});

describe("the selection preview", () => {
  const text = Array.from({ length: 20 }, (_, index) => `line ${index + 1}`).join("\n");
  it.each<[{ start: number; end: number } | undefined, string | undefined]>([
    [{ start: 10, end: 12 }, "line 10\nline 11"],
    [{ start: 12, end: 10 }, "line 10\nline 11"],
    [{ start: 20, end: 20 }, "line 20"],
    [{ start: 0, end: 1 }, "line 1"],
    [{ start: 25, end: 30 }, undefined],
    [undefined, undefined],
  ])("%j previews %j", (range, expected) => expect(selectionPreview(text, range)).toBe(expected));

  it("has nothing to show for a file that is not loaded", () =>
    expect(selectionPreview(undefined, { start: 1, end: 2 })).toBeUndefined());
});

describe("dragging tabs", () => {
  function setup() {
    let all = ["context", "file://a", "file://b", "file://c"];
    const dragged: Array<string | undefined> = [];
    const handlers = createTabDragHandlers({
      setActiveDraggable: (key) => dragged.push(key),
      tabs: () => ({
        all: () => all,
        move: (key, index) => {
          const next = all.filter((item) => item !== key);
          next.splice(index, 0, key);
          all = next;
        },
      }),
    });
    return { handlers, dragged, all: () => all };
  }

  it("moves the dragged tab to the target's place and clears the drag at the end", () => {
    const { handlers, dragged, all } = setup();
    handlers.handleDragStart({ draggable: { id: "file://c" } as never });
    handlers.handleDragOver({ draggable: { id: "file://c" } as never, droppable: { id: "file://a" } as never });
    expect(all()).toEqual(["context", "file://c", "file://a", "file://b"]);
    handlers.handleDragOver({ draggable: { id: "file://c" } as never, droppable: { id: "file://c" } as never });
    handlers.handleDragOver({ draggable: { id: "file://c" } as never, droppable: null as never });
    expect(all()).toEqual(["context", "file://c", "file://a", "file://b"]);
    handlers.handleDragEnd();
    expect(dragged).toEqual(["file://c", undefined]);
  });
});
