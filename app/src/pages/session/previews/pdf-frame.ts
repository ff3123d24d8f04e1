/**
 * The PDF preview's frame lives on a host of the app's scheme of its own, a different origin from
 * the app's page: WebKit's PDF viewer draws the document there and nothing in the frame reaches the
 * page, its storage or its page API. The frame tells the page when it listens; the page then posts
 * the file's bytes, which the frame shows as a document of its own origin.
 */
export const PDF_FRAME_ORIGIN = "velmor-app://pdf-preview";
export const PDF_FRAME_URL = `${PDF_FRAME_ORIGIN}/`;
/** Scripts and its own origin: without the origin the viewer cannot load its parts. It stays cross-origin to the page. */
export const PDF_FRAME_SANDBOX = "allow-scripts allow-same-origin";

/** True when `event` is the frame's word that it listens for the bytes. */
export function isPdfFrameReady(
  event: Pick<MessageEvent, "source" | "origin" | "data">,
  frame: Window | null | undefined,
): boolean {
  if (!frame || event.source !== frame || event.origin !== PDF_FRAME_ORIGIN) return false;
  const data = event.data as { type?: unknown } | null;
  return typeof data === "object" && data !== null && data.type === "pdf-frame-ready";
}

/** Posts a copy of the bytes into the frame, handing the copy over instead of cloning it again. */
export function sendPdf(frame: Window, bytes: Uint8Array): void {
  const copy = bytes.slice().buffer;
  frame.postMessage({ type: "pdf", bytes: copy }, PDF_FRAME_ORIGIN, [copy]);
}
