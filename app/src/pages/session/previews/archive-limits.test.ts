import JSZip from "jszip";
import { describe, expect, it, vi } from "vitest";

import { ARCHIVE_LIMITS, checkArchive } from "./archive-limits";
import { readSlides, readSlidesInWorker } from "./slides";
import { checkWordDocument, checkWordDocumentInWorker } from "./word-check";
import { wordDocument, withTimeLimit } from "./word-document";

const small = {
  ...ARCHIVE_LIMITS,
  bytes: 64 * 1024,
  unpackedBytes: 256 * 1024,
  entries: 20,
  partBytes: 100 * 1024,
  parts: 5,
};

async function zip(files: Record<string, string>): Promise<Uint8Array> {
  const archive = new JSZip();
  for (const [name, text] of Object.entries(files)) archive.file(name, text);
  return archive.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

/** Rewrites every declared unpacked size in the archive's headers to `size`: an archive that lies. */
function declareSizes(bytes: Uint8Array, size: number): Uint8Array {
  const copy = bytes.slice();
  const view = new DataView(copy.buffer);
  for (let at = 0; at + 4 <= copy.length; at++) {
    const signature = view.getUint32(at, true);
    if (signature === 0x04034b50) view.setUint32(at + 22, size, true);
    if (signature === 0x02014b50) view.setUint32(at + 24, size, true);
  }
  return copy;
}

const slide = (text: string) => `<p:sld xmlns:a="a" xmlns:p="p"><a:t>${text}</a:t></p:sld>`;
const WORD_PARTS = {
  "[Content_Types].xml": "<Types/>",
  "_rels/.rels": "<Relationships/>",
  "word/document.xml": `<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>`,
};

describe("archive limits of the Word and presentation previews", () => {
  it.each([
    ["a file over the size limit", new Uint8Array(small.bytes + 1).fill(0x50), /larger than/],
    ["a file that is no archive", new TextEncoder().encode("not a zip at all"), /not a presentation archive/],
  ])("refuses %s before unpacking it", (_, bytes, message) => {
    expect(() => checkArchive(bytes, "presentation", small)).toThrow(message);
  });

  it("refuses an archive that declares more than the unpacked limit", async () => {
    const bytes = await zip({ "ppt/slides/slide1.xml": slide("a".repeat(small.unpackedBytes + 1)) });
    expect(() => checkArchive(bytes, "presentation", { ...small, bytes: ARCHIVE_LIMITS.bytes })).toThrow(
      /unpacks to more than/,
    );
  });

  it.each([
    // A slide part that unpacks past the part limit while its headers declare a few bytes.
    [
      "a presentation",
      (bytes: Uint8Array) => readSlides(bytes, small),
      { "ppt/slides/slide1.xml": slide("x".repeat(small.partBytes * 2)) },
    ],
    [
      "a Word document",
      (bytes: Uint8Array) => checkWordDocument(bytes, small),
      { ...WORD_PARTS, "word/media/big.xml": "y".repeat(small.partBytes * 2) },
    ],
  ])("stops unpacking %s whose parts unpack to more than they declare", async (_, open, files) => {
    const lying = declareSizes(await zip(files), 10);
    await expect(open(lying)).rejects.toThrow(
      /archive is damaged \(.+: Invalid uncompressed size\) and is not previewed/,
    );
  });

  it("refuses a part that declares more than the part limit, before unpacking it", async () => {
    const bytes = await zip({ "ppt/slides/slide1.xml": slide("p".repeat(small.partBytes + 1)) });
    await expect(readSlides(bytes, { ...small, unpackedBytes: ARCHIVE_LIMITS.unpackedBytes })).rejects.toThrow(
      "A part of the presentation (ppt/slides/slide1.xml) is larger than 100 KB and is not previewed.",
    );
  });

  it("refuses a presentation with more slides than the limit", async () => {
    const parts = Object.fromEntries(
      Array.from({ length: small.parts + 1 }, (_, i) => [`ppt/slides/slide${i + 1}.xml`, slide(`S${i}`)]),
    );
    await expect(readSlides(await zip(parts), small)).rejects.toThrow(`more than ${small.parts} slides`);
  });

  it("reads a presentation within the limits", async () => {
    const slides = await readSlides(
      await zip({ "ppt/slides/slide2.xml": slide("Two"), "ppt/slides/slide1.xml": slide("One") }),
      small,
    );
    expect(slides.map((s) => s.title)).toEqual(["One", "Two"]);
  });

  it.each([
    ["a Word document within the limits", WORD_PARTS, undefined],
    ["an archive without the document part", { "[Content_Types].xml": "<Types/>" }, /no document part/],
    [
      "a document part that declares entities",
      {
        ...WORD_PARTS,
        "word/document.xml": `<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><w:document>&b;</w:document>`,
      },
      /declares entities/,
    ],
    [
      "a relationship part that declares entities",
      { ...WORD_PARTS, "_rels/.rels": `<!DOCTYPE r [<!ENTITY x "y">]><Relationships/>` },
      /declares entities/,
    ],
  ])("checks %s", async (_, files, refused) => {
    const check = checkWordDocument(await zip(files), small);
    if (refused) await expect(check).rejects.toThrow(refused);
    else await expect(check).resolves.toBe(true);
  });
});

class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  constructor(private readonly answer?: unknown) {}
  postMessage() {
    if (this.answer !== undefined) queueMicrotask(() => this.onmessage?.({ data: this.answer } as MessageEvent));
  }
  terminate() {
    this.terminated = true;
  }
}

describe("the Word and presentation workers", () => {
  it.each([
    [
      "presentation",
      (createWorker: () => Worker, timeoutMs: number) =>
        readSlidesInWorker(new Uint8Array([1]), { createWorker, timeoutMs }),
      "The presentation took too long to open.",
    ],
    [
      "Word document",
      (createWorker: () => Worker, timeoutMs: number) =>
        checkWordDocumentInWorker(new Uint8Array([1]), { createWorker, timeoutMs }),
      "The Word document took too long to open.",
    ],
  ])("a %s worker that runs too long is ended and said so", async (_, run, message) => {
    vi.useFakeTimers();
    try {
      const worker = new FakeWorker();
      const settled = expect(run(() => worker as unknown as Worker, 1000)).rejects.toThrow(message);
      await vi.advanceTimersByTimeAsync(1000);
      await settled;
      expect(worker.terminated).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("passes the worker's refusal on and ends the worker", async () => {
    const worker = new FakeWorker({ error: "The presentation is larger than 50 MB and is not previewed." });
    await expect(
      readSlidesInWorker(new Uint8Array([1]), { createWorker: () => worker as unknown as Worker }),
    ).rejects.toThrow("larger than 50 MB");
    expect(worker.terminated).toBe(true);
  });

  it("a refused Word document is never drawn", async () => {
    const refused = () =>
      Promise.reject(
        new Error("A part of the Word document (word/document.xml) declares entities and is not previewed."),
      );
    await expect(wordDocument(new Uint8Array([1]), refused)).rejects.toThrow("declares entities");
  });

  it("a drawing that runs past its limit is given up with a message", async () => {
    vi.useFakeTimers();
    try {
      const settled = expect(
        withTimeLimit(new Promise(() => {}), 500, "The Word document took too long to draw."),
      ).rejects.toThrow("too long to draw");
      await vi.advanceTimersByTimeAsync(500);
      await settled;
    } finally {
      vi.useRealTimers();
    }
  });
});
