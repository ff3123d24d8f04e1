import { describe, expect, it, vi } from "vitest";
import type { PromptPart } from "../../context/prompt/prompt";
import { createAttachmentHandlers, droppedFilePaths, fileTreePath, MAX_ATTACHMENT_BYTES } from "./attachments";

function setup(options: { focused?: boolean; dialog?: boolean } = {}) {
  let parts: PromptPart[] = [{ type: "text", content: "hi", start: 0, end: 2 }];
  const added: PromptPart[] = [];
  const toasts: Array<{ title: string; description?: string }> = [];
  let dragging = false;
  const handlers = createAttachmentHandlers({
    current: () => parts,
    cursor: () => 2,
    caret: () => 0,
    set: (next) => (parts = next),
    focused: () => options.focused ?? true,
    addPart: (part) => added.push(part),
    dialogOpen: () => options.dialog ?? false,
    setDragging: (value) => (dragging = value),
    toast: (input) => toasts.push(input),
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    makeId: () => "id-1",
    readDataUrl: async (file) => `data:${file.type};base64,AAAA`,
  });
  return { handlers, parts: () => parts, added, toasts, dragging: () => dragging };
}

function file(name: string, type: string, size = 4): File {
  const made = new File([new Uint8Array(Math.min(size, 8))], name, { type });
  if (size > 8) Object.defineProperty(made, "size", { value: size });
  return made;
}

function clipboard(items: Array<{ kind: string; type: string; file?: File }>, text = "") {
  return {
    items: items.map((item) => ({ ...item, getAsFile: () => item.file ?? null })),
    getData: (type: string) => (type === "text/plain" ? text : ""),
  } as unknown as DataTransfer;
}
const pasteEvent = (data: DataTransfer | null) =>
  ({ clipboardData: data, preventDefault: vi.fn(), stopPropagation: vi.fn() }) as unknown as ClipboardEvent;

function dropEvent(data: Record<string, string>, files: File[] = [], types: string[] = []) {
  return {
    preventDefault: vi.fn(),
    relatedTarget: null,
    dataTransfer: { getData: (type: string) => data[type] ?? "", files, types },
  } as unknown as DragEvent;
}

describe("attachments", () => {
  it("pastes a screenshot as an image part and leaves the text alone", async () => {
    const s = setup();
    await s.handlers.handlePaste(
      pasteEvent(clipboard([{ kind: "file", type: "image/png", file: file("shot.png", "image/png") }])),
    );
    expect(s.parts()).toEqual([
      { type: "text", content: "hi", start: 0, end: 2 },
      { type: "image", id: "id-1", filename: "shot.png", mime: "image/png", dataUrl: "data:image/png;base64,AAAA" },
    ]);
    expect(s.added).toEqual([]);
  });

  it("refuses a pasted ZIP with the unsupported-paste toast, and pastes text with its line breaks", async () => {
    const s = setup();
    await s.handlers.handlePaste(
      pasteEvent(clipboard([{ kind: "file", type: "application/zip", file: file("a.zip", "application/zip") }])),
    );
    expect(s.toasts.map((toast) => toast.title)).toEqual(["prompt.toast.pasteUnsupported.title"]);
    await s.handlers.handlePaste(pasteEvent(clipboard([], "one\r\ntwo")));
    expect(s.added).toEqual([{ type: "text", content: "one\ntwo", start: 0, end: 0 }]);
  });

  it("leaves a paste alone while the editor is not focused", async () => {
    const s = setup({ focused: false });
    const event = pasteEvent(clipboard([], "text"));
    await s.handlers.handlePaste(event);
    expect(event.preventDefault).not.toHaveBeenCalled();
    expect(s.added).toEqual([]);
  });

  it("refuses a file over the size limit with a toast naming it", async () => {
    const s = setup();
    await s.handlers.addImageAttachment(file("huge.png", "image/png", MAX_ATTACHMENT_BYTES + 1));
    expect(s.parts()).toHaveLength(1);
    expect(s.toasts[0].title).toBe("prompt.toast.attachmentTooLarge.title");
    expect(s.toasts[0].description).toContain("huge.png");
  });

  it.each([
    ["a file-tree entry", { "text/plain": "file:src/a b.ts" }, [], ["src/a b.ts"], 0],
    [
      "two file URLs",
      { "text/uri-list": "file:///home/me/a%20b.txt\r\nfile:///tmp/c.md\n" },
      [],
      ["/home/me/a b.txt", "/tmp/c.md"],
      0,
    ],
    [
      "a URI list without file URLs, even with files",
      { "text/uri-list": "https://example.com\n" },
      [file("p.png", "image/png")],
      [],
      0,
    ],
    ["a PNG file", {}, [file("p.png", "image/png"), file("x.zip", "application/zip")], [], 1],
  ])("drops %s", async (_name, data, files, mentions, images) => {
    const s = setup();
    const event = dropEvent(data as Record<string, string>, files as File[]);
    await s.handlers.handleGlobalDrop(event);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(s.added).toEqual(mentions.map((path) => ({ type: "file", path, content: `@${path}`, start: 0, end: 0 })));
    expect(s.parts().filter((part) => part.type === "image")).toHaveLength(images);
  });

  it("marks dragging over the window and ignores drags while a dialog is open", () => {
    const s = setup();
    s.handlers.handleGlobalDragOver(dropEvent({}, [], ["Files"]));
    expect(s.dragging()).toBe(true);
    s.handlers.handleGlobalDragLeave(dropEvent({}));
    expect(s.dragging()).toBe(false);
    const blocked = setup({ dialog: true });
    const event = dropEvent({}, [], ["Files"]);
    blocked.handlers.handleGlobalDragOver(event);
    expect(blocked.dragging()).toBe(false);
    expect(event.preventDefault).not.toHaveBeenCalled();
  });

  it("reads drop data strictly", () => {
    expect(droppedFilePaths("file://\nfile:///%E0%A4%A\nfile:///ok")).toEqual(["/ok"]);
    expect(fileTreePath("file:")).toBeUndefined();
    expect(fileTreePath("file:///x")).toBeUndefined();
    expect(fileTreePath("plain")).toBeUndefined();
  });
});
