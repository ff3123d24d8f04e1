import { read, utils, type WorkSheet } from "xlsx";

import { isZip, zipSizes } from "./zip-directory";

// What one preview is willing to open. A workbook is parsed in a worker the page can end, and these
// bounds keep the worker's memory and the rendered table to a size a preview can show.
export const SPREADSHEET_LIMITS = {
  bytes: 20 * 1024 * 1024,
  unpackedBytes: 200 * 1024 * 1024,
  entries: 10_000,
  sheets: 100,
  rows: 1000,
  columns: 100,
};

export type SpreadsheetLimits = typeof SPREADSHEET_LIMITS;

export type ParsedSheet = { name: string; html: string; clipped: boolean };

export class SpreadsheetLimitError extends Error {}

function checkSize(bytes: Uint8Array, limits: SpreadsheetLimits): void {
  const mb = (n: number) => `${Math.round(n / 1024 / 1024)} MB`;
  if (bytes.length > limits.bytes)
    throw new SpreadsheetLimitError(`The spreadsheet is larger than ${mb(limits.bytes)} and is not previewed.`);
  if (!isZip(bytes)) return;
  const sizes = zipSizes(bytes);
  if (!sizes) throw new SpreadsheetLimitError("The spreadsheet's archive cannot be read.");
  if (sizes.entries > limits.entries || sizes.uncompressed > limits.unpackedBytes)
    throw new SpreadsheetLimitError(
      `The spreadsheet unpacks to more than ${mb(limits.unpackedBytes)} and is not previewed.`,
    );
}

/** Cuts the sheet's range to the column limit; rows are already cut while reading. */
function clipColumns(sheet: WorkSheet, limits: SpreadsheetLimits): boolean {
  const ref = sheet["!ref"];
  if (!ref) return false;
  const range = utils.decode_range(ref);
  let clipped = !!sheet["!fullref"] && sheet["!fullref"] !== ref;
  if (range.e.c - range.s.c + 1 > limits.columns) {
    range.e.c = range.s.c + limits.columns - 1;
    sheet["!ref"] = utils.encode_range(range);
    clipped = true;
  }
  return clipped;
}

/** Every sheet of a workbook as an HTML table, within the limits; throws a readable error otherwise. */
export function parseSpreadsheet(bytes: Uint8Array, limits: SpreadsheetLimits = SPREADSHEET_LIMITS): ParsedSheet[] {
  checkSize(bytes, limits);
  const workbook = read(bytes, { type: "array", sheetRows: limits.rows, cellStyles: false, cellHTML: true });
  const names = workbook.SheetNames.slice(0, limits.sheets);
  return names.map((name) => {
    const sheet = workbook.Sheets[name];
    if (!sheet) return { name, html: "", clipped: false };
    const clipped = clipColumns(sheet, limits);
    return { name, html: utils.sheet_to_html(sheet, { header: "", footer: "" }), clipped };
  });
}
