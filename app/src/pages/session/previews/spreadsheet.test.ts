import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { utils, write } from "xlsx";

import { parseSpreadsheet, SPREADSHEET_LIMITS } from "./spreadsheet";
import { zipSizes } from "./zip-directory";

function workbook(sheets: Record<string, unknown[][]>): Uint8Array {
  const book = utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) utils.book_append_sheet(book, utils.aoa_to_sheet(rows), name);
  return new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
}

const limits = { ...SPREADSHEET_LIMITS, rows: 3, columns: 2 };

describe("parseSpreadsheet", () => {
  it("gives every sheet as a table in order, with the cell text escaped", () => {
    const sheets = parseSpreadsheet(
      workbook({
        季度: [
          ["地区", "收入"],
          ["<b>北</b>", 12],
        ],
        Notes: [["R&D"]],
      }),
    );
    expect(sheets.map((sheet) => sheet.name)).toEqual(["季度", "Notes"]);
    expect(sheets[0]!.html).toContain("<table");
    expect(sheets[0]!.html).toContain("&lt;b&gt;北&lt;/b&gt;");
    expect(sheets[0]!.html).toContain(">12<");
    expect(sheets[1]!.html).toContain("R&amp;D");
    expect(sheets.every((sheet) => !sheet.clipped)).toBe(true);
  });

  it("cuts a large sheet to the row and column limits and says so", () => {
    const rows = Array.from({ length: 10 }, (_, r) => Array.from({ length: 5 }, (_, c) => `r${r}c${c}`));
    const [sheet] = parseSpreadsheet(workbook({ Big: rows }), limits);
    expect(sheet!.clipped).toBe(true);
    expect(sheet!.html).toContain("r2c1");
    expect(sheet!.html).not.toContain("r3c0");
    expect(sheet!.html).not.toContain("r0c2");
  });

  it("refuses a file over the byte limit before parsing", () => {
    const bytes = workbook({ A: [[1]] });
    expect(() => parseSpreadsheet(bytes, { ...limits, bytes: bytes.length - 1 })).toThrow(/larger than/);
  });

  it("refuses an archive that declares more unpacked bytes than allowed", async () => {
    const zip = new JSZip();
    zip.file("xl/worksheets/sheet1.xml", "a".repeat(4096));
    const bomb = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
    expect(() => parseSpreadsheet(bomb, { ...limits, unpackedBytes: 4095 })).toThrow(/unpacks to more than/);
  });

  it("refuses a truncated archive with a readable message", () => {
    const bytes = workbook({ A: [[1]] });
    expect(() => parseSpreadsheet(bytes.slice(0, bytes.length - 30), limits)).toThrow(
      "The spreadsheet's archive cannot be read.",
    );
  });

  it("reads the declared sizes of a zip's entries", async () => {
    const zip = new JSZip();
    zip.file("a.txt", "x".repeat(1000));
    zip.file("b/c.txt", "y".repeat(24));
    expect(zipSizes(await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }))).toEqual({
      entries: 3,
      uncompressed: 1024,
    }); // JSZip lists the folder "b/" too
    expect(zipSizes(new Uint8Array([1, 2, 3]))).toBeUndefined();
  });
});
