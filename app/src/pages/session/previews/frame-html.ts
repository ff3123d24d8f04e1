import DOMPurify from "dompurify";

// The preview frames run our selection script only: the document is sanitised, and the frame is
// sandboxed without same-origin rights. A frame made from a blob keeps the page's own
// content-security policy, which admits scripts from the app's files only and no remote image,
// style sheet, font or frame, so a hostile document can neither script the page nor call home.
// (The frame gets no policy of its own: WebKit then refuses the app's script file in the frame's
// opaque origin.)

export type SelectionRect = { top: number; bottom: number; left: number; right: number };

export type FrameMessage =
  { type: "blob-iframe-select"; text: string; rect: SelectionRect } | { type: "blob-iframe-clear" };

/** The frame's sandbox: scripts for the selection messages, never together with same-origin rights. */
export const FRAME_SANDBOX = "allow-scripts";

/** The selection script's path on the app's origin. */
export const SELECTION_SCRIPT = "/frame-selection.js";

function attribute(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Sanitises a whole HTML document for a preview frame and adds its selection script. */
export function frameDocument(html: string, parentOrigin: string): string {
  const clean = DOMPurify.sanitize(html, { WHOLE_DOCUMENT: true, ADD_TAGS: ["style"] });
  const script = parentOrigin + SELECTION_SCRIPT;
  const head = `<meta charset="utf-8">`;
  const tag = `<script src="${attribute(script)}" data-parent-origin="${attribute(parentOrigin)}"></script>`;
  const withHead = clean.includes("<head>") ? clean.replace("<head>", `<head>${head}`) : head + clean;
  const at = withHead.indexOf("</body>");
  const body = at < 0 ? withHead + tag : withHead.slice(0, at) + tag + withHead.slice(at);
  return "<!doctype html>" + body;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/**
 * The selection message of a window message event, or undefined when it did not come from `frame`
 * or does not have the expected shape.
 */
export function frameMessage(event: MessageEvent, frame: Window | null | undefined): FrameMessage | undefined {
  if (!frame || event.source !== frame) return undefined;
  const data = event.data as { type?: unknown; text?: unknown; rect?: Record<string, unknown> } | null;
  if (!data || typeof data !== "object") return undefined;
  if (data.type === "blob-iframe-clear") return { type: "blob-iframe-clear" };
  if (data.type !== "blob-iframe-select" || typeof data.text !== "string" || !data.text) return undefined;
  const rect = data.rect;
  if (!rect || !finite(rect.top) || !finite(rect.bottom) || !finite(rect.left) || !finite(rect.right)) return undefined;
  return {
    type: "blob-iframe-select",
    text: data.text,
    rect: { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right },
  };
}
