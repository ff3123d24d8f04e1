// Images and PDFs pasted or dropped into the prompt, and files dropped as mentions.
import type { PromptPart } from "../../context/prompt/prompt";

export const ACCEPTED_FILE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp", "application/pdf"];
/** Attachments travel inside the prompt as data URLs, so each is kept to a size a message can carry. */
export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;

export const isAccepted = (type: string) => ACCEPTED_FILE_TYPES.includes(type);

/** The paths of the "file://" lines of a dropped URI list, decoded; other lines are ignored. */
export function droppedFilePaths(uriList: string): string[] {
  const paths: string[] = [];
  for (const raw of uriList.split("\n")) {
    const line = raw.replace(/\r$/, "").trim();
    if (!line.startsWith("file://")) continue;
    let path: string;
    try {
      path = decodeURIComponent(line.slice("file://".length));
    } catch {
      continue;
    }
    if (path) paths.push(path);
  }
  return paths;
}

/** The path of a file-tree drag ("file:" and the path), or nothing. */
export function fileTreePath(text: string | undefined): string | undefined {
  if (!text?.startsWith("file:") || text.startsWith("file://")) return undefined;
  return text.slice("file:".length) || undefined;
}

export const mentionPart = (path: string): PromptPart => ({
  type: "file",
  path,
  content: `@${path}`,
  start: 0,
  end: 0,
});

export interface AttachmentDeps {
  current: () => readonly PromptPart[];
  cursor: () => number | undefined;
  caret: () => number;
  set: (parts: PromptPart[], cursor?: number) => void;
  focused: () => boolean;
  addPart: (part: PromptPart) => void;
  dialogOpen: () => boolean;
  setDragging: (dragging: boolean) => void;
  toast: (input: { title: string; description?: string }) => void;
  t: (key: string, values?: Record<string, string | number>) => string;
  makeId?: () => string;
  readDataUrl?: (file: File) => Promise<string>;
}

const readAsDataUrl = (file: File) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });

export function createAttachmentHandlers(deps: AttachmentDeps) {
  const makeId = deps.makeId ?? (() => crypto.randomUUID());
  const read = deps.readDataUrl ?? readAsDataUrl;

  async function addImageAttachment(file: File) {
    if (!isAccepted(file.type)) return;
    if (file.size > MAX_ATTACHMENT_BYTES) {
      deps.toast({
        title: deps.t("prompt.toast.attachmentTooLarge.title"),
        description: deps.t("prompt.toast.attachmentTooLarge.description", {
          name: file.name,
          limit: MAX_ATTACHMENT_BYTES / (1024 * 1024),
        }),
      });
      return;
    }
    let dataUrl: string;
    try {
      dataUrl = await read(file);
    } catch {
      return;
    }
    const cursor = deps.cursor() ?? deps.caret();
    deps.set(
      [...deps.current(), { type: "image", id: makeId(), filename: file.name, mime: file.type, dataUrl }],
      cursor,
    );
  }

  function removeImageAttachment(id: string) {
    const cursor = deps.cursor() ?? deps.caret();
    deps.set(
      deps.current().filter((part) => !(part.type === "image" && part.id === id)),
      cursor,
    );
  }

  async function handlePaste(event: ClipboardEvent) {
    if (!deps.focused() || !event.clipboardData) return;
    event.preventDefault();
    event.stopPropagation();
    const files = [...event.clipboardData.items].filter((item) => item.kind === "file");
    const accepted = files.filter((item) => isAccepted(item.type));
    if (accepted.length > 0) {
      for (const item of accepted) {
        const file = item.getAsFile();
        if (file) await addImageAttachment(file);
      }
      return;
    }
    if (files.length > 0) {
      deps.toast({
        title: deps.t("prompt.toast.pasteUnsupported.title"),
        description: deps.t("prompt.toast.pasteUnsupported.description"),
      });
      return;
    }
    const text = event.clipboardData.getData("text/plain");
    if (text) deps.addPart({ type: "text", content: text.replace(/\r\n?/g, "\n"), start: 0, end: 0 });
  }

  function handleGlobalDragOver(event: DragEvent) {
    if (deps.dialogOpen()) return;
    event.preventDefault();
    const types = [...(event.dataTransfer?.types ?? [])];
    if (types.includes("Files") || types.includes("text/plain")) deps.setDragging(true);
  }

  function handleGlobalDragLeave(event: DragEvent) {
    if (deps.dialogOpen()) return;
    if (!event.relatedTarget) deps.setDragging(false);
  }

  async function handleGlobalDrop(event: DragEvent) {
    if (deps.dialogOpen()) return;
    event.preventDefault();
    deps.setDragging(false);
    const data = event.dataTransfer;
    if (!data) return;
    const treePath = fileTreePath(data.getData("text/plain"));
    if (treePath) {
      deps.addPart(mentionPart(treePath));
      return;
    }
    const uriList = data.getData("text/uri-list");
    if (uriList) {
      for (const path of droppedFilePaths(uriList)) deps.addPart(mentionPart(path));
      return;
    }
    for (const file of [...(data.files ?? [])]) if (isAccepted(file.type)) await addImageAttachment(file);
  }

  return {
    addImageAttachment,
    removeImageAttachment,
    handlePaste,
    handleGlobalDragOver,
    handleGlobalDragLeave,
    handleGlobalDrop,
  };
}
