import type { ParsedSheet } from "./spreadsheet";

const STYLE = `
  html, body { margin: 0; background: #ffffff; }
  body { font: 13px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif; color: #1a1a1a; padding: 16px; }
  table { border-collapse: collapse; width: 100%; min-width: 600px; }
  td, th { border: 1px solid #e5e7eb; padding: 6px 10px; white-space: nowrap; text-align: left; }
  th { background: #f3f4f6; font-weight: 600; position: sticky; top: 0; }
  tr:nth-child(even) td { background: #f9fafb; }
  tr:hover td { background: #eff6ff; }
  .clipped { color: #6b7280; margin: 0 0 8px; }
  ::selection { background: #3b82f6; color: #ffffff; }
`;

/** One sheet's table as a complete HTML document; `clippedNote` is shown above a cut table. */
export function sheetDocument(sheet: ParsedSheet, clippedNote: string): string {
  const note = sheet.clipped ? `<p class="clipped">${clippedNote}</p>` : "";
  return `<!doctype html><html><head><meta charset="utf-8"><style>${STYLE}</style></head><body>${note}${sheet.html}</body></html>`;
}
