import { renderAsync } from "docx-preview";

import { checkWordDocumentInWorker } from "./word-check";

const STYLE = `
  html, body { margin: 0; background: #ffffff; }
  body { font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", "Helvetica Neue", Arial, sans-serif;
    font-size: 15px; line-height: 1.8; color: #1a1a1a; padding: 32px 40px 80px; user-select: text; -webkit-user-select: text; }
  h1 { font-size: 1.6em; font-weight: 700; }
  h2 { font-size: 1.35em; color: #1a3a5c; }
  h3 { font-size: 1.15em; color: #2c5282; }
  h4 { font-size: 1.05em; }
  table { border-collapse: collapse; width: 100%; }
  td, th { border: 1px solid #d1d5db; padding: 4px 8px; }
  th { background: #f3f4f6; }
  img { max-width: 100%; height: auto; }
  a { color: #2563eb; text-decoration: underline; }
  blockquote { border-left: 3px solid #d1d5db; margin-left: 0; padding-left: 12px; }
  code, pre { font-family: "SF Mono", Menlo, monospace; background: #f3f4f6; }
  .docx-preview-wrapper, section.docx-preview, .docx-preview { width: 100% !important; min-height: 0 !important;
    padding: 0 !important; margin: 0 !important; box-shadow: none !important; background: transparent !important; }
  ::selection { background: #3b82f6; color: #ffffff; }
`;

/** How long the drawing of a checked Word document may take before the preview gives up on it. */
export const WORD_RENDER_TIMEOUT_MS = 30_000;

/** Settles like `work`, or rejects with `message` once `ms` have passed. */
export function withTimeLimit<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(message)), ms)));
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

/**
 * Renders a Word document's bytes into one complete HTML document with the preview's stylesheet.
 * The bytes are checked in a worker first (size, real unpacked size, entity declarations).
 */
export async function wordDocument(
  bytes: Uint8Array,
  check: (bytes: Uint8Array) => Promise<unknown> = checkWordDocumentInWorker,
): Promise<string> {
  await check(bytes);
  const container = document.createElement("div");
  const rendering = renderAsync(bytes, container, undefined, {
    className: "docx-preview",
    inWrapper: false,
    ignoreWidth: true,
    ignoreHeight: true,
    ignoreFonts: false,
    breakPages: false,
    useBase64URL: true,
  });
  await withTimeLimit(rendering, WORD_RENDER_TIMEOUT_MS, "The Word document took too long to draw.");
  return `<!doctype html><html><head><meta charset="utf-8"><style>${STYLE}</style></head><body>${container.innerHTML}</body></html>`;
}

/** Where the floating rewrite button goes for a selection, in page pixels. */
export function rewriteButtonPosition(
  rect: { bottom: number; left: number },
  windowHeight: number,
): { top: number; left: number } {
  return { top: Math.min(rect.bottom + 6, windowHeight - 36 - 8), left: Math.max(rect.left, 8) };
}
