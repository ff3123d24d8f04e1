import DOMPurify from "dompurify"

// The preview frames run our selection script only: the document is sanitised, the frame is
// sandboxed without same-origin rights, and its content-security policy admits one script by nonce
// and no network loads, so a hostile document can neither script the page nor call home.

export type SelectionRect = { top: number; bottom: number; left: number; right: number }

export type FrameMessage = { type: "blob-iframe-select"; text: string; rect: SelectionRect } | { type: "blob-iframe-clear" }

/** The frame's sandbox: scripts for the selection messages, never together with same-origin rights. */
export const FRAME_SANDBOX = "allow-scripts"

function selectionScript(parentOrigin: string): string {
  // The frame's origin is opaque; the messages go to the page's own origin only.
  const target = JSON.stringify(parentOrigin)
  return `(function () {
  var target = ${target};
  function post(message) { try { parent.postMessage(message, target); } catch (e) {} }
  document.addEventListener("mouseup", function () {
    var selection = window.getSelection();
    var text = selection ? selection.toString().trim() : "";
    if (!text || !selection.rangeCount) return;
    var r = selection.getRangeAt(0).getBoundingClientRect();
    post({ type: "blob-iframe-select", text: text, rect: { top: r.top, bottom: r.bottom, left: r.left, right: r.right } });
  });
  document.addEventListener("click", function () {
    var selection = window.getSelection();
    if (!selection || !selection.toString().trim()) post({ type: "blob-iframe-clear" });
  });
})();`
}

function makeNonce(): string {
  const bytes = new Uint8Array(16)
  crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("")
}

/** Sanitises a whole HTML document for a preview frame and adds its policy and selection script. */
export function frameDocument(html: string, parentOrigin: string, nonce = makeNonce()): string {
  const clean = DOMPurify.sanitize(html, { WHOLE_DOCUMENT: true, ADD_TAGS: ["style"] }) as unknown as string
  const policy =
    `default-src 'none'; img-src data: blob:; font-src data:; style-src 'unsafe-inline'; script-src 'nonce-${nonce}'`
  const head = `<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${policy}">`
  const script = `<script nonce="${nonce}">${selectionScript(parentOrigin)}</script>`
  const withHead = clean.includes("<head>") ? clean.replace("<head>", `<head>${head}`) : head + clean
  const at = withHead.indexOf("</body>")
  const body = at < 0 ? withHead + script : withHead.slice(0, at) + script + withHead.slice(at)
  return "<!doctype html>" + body
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value)
}

/**
 * The selection message of a window message event, or undefined when it did not come from `frame`
 * or does not have the expected shape.
 */
export function frameMessage(event: MessageEvent, frame: Window | null | undefined): FrameMessage | undefined {
  if (!frame || event.source !== frame) return undefined
  const data = event.data as { type?: unknown; text?: unknown; rect?: Record<string, unknown> } | null
  if (!data || typeof data !== "object") return undefined
  if (data.type === "blob-iframe-clear") return { type: "blob-iframe-clear" }
  if (data.type !== "blob-iframe-select" || typeof data.text !== "string" || !data.text) return undefined
  const rect = data.rect
  if (!rect || !finite(rect.top) || !finite(rect.bottom) || !finite(rect.left) || !finite(rect.right)) return undefined
  return { type: "blob-iframe-select", text: data.text, rect: { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right } }
}
