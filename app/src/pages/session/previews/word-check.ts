import { ARCHIVE_LIMITS, ArchiveLimitError, LimitedArchive, type ArchiveLimits } from "./archive-limits";
import { runWorkerTask, type WorkerFactory } from "./worker-task";

// A Word document is drawn by a renderer that needs the page's document, so it cannot run in a
// worker. What can hurt the page is checked in one first: the archive is unpacked there under the
// limits (its real sizes, not the declared ones), and XML parts with document type or entity
// declarations, which Word never writes and which can expand without bound, are refused.

/** How long the check of a Word document may take before its worker is ended. */
export const WORD_CHECK_TIMEOUT_MS = 20_000;

const DECLARATION = /<!(?:DOCTYPE|ENTITY)/i;

/** Unpacks every part of a Word document under the limits; throws a readable error when it is refused. */
export async function checkWordDocument(bytes: Uint8Array, limits: ArchiveLimits = ARCHIVE_LIMITS): Promise<true> {
  const archive = await LimitedArchive.open(bytes, "Word document", limits);
  try {
    if (!archive.entries.some((entry) => entry.filename === "word/document.xml"))
      throw new ArchiveLimitError("The file is not a Word document: it has no document part.");
    for (const entry of archive.entries) {
      const data = await archive.bytes(entry);
      if (!/\.(xml|rels)$/i.test(entry.filename)) continue;
      if (DECLARATION.test(new TextDecoder("utf-8").decode(data)))
        throw new ArchiveLimitError(
          `A part of the Word document (${entry.filename}) declares entities and is not previewed.`,
        );
    }
    return true;
  } finally {
    await archive.close();
  }
}

const defaultWorker: WorkerFactory = () => new Worker(new URL("./word-worker.ts", import.meta.url), { type: "module" });

/** Checks a Word document in a fresh worker; rejects with a readable text when refused or when it runs too long. */
export function checkWordDocumentInWorker(
  bytes: Uint8Array,
  options: { timeoutMs?: number; createWorker?: WorkerFactory } = {},
): Promise<true> {
  return runWorkerTask<true>(options.createWorker ?? defaultWorker, bytes, options.timeoutMs ?? WORD_CHECK_TIMEOUT_MS, {
    tooLong: "The Word document took too long to open.",
    failed: "The Word document could not be read.",
  });
}
