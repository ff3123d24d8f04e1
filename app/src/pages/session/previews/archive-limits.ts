import { BlobReader, ZipReader, type Entry, type FileEntry } from "@zip.js/zip.js";

import { isZip, zipSizes } from "./zip-directory";

// What a Word or presentation preview is willing to open. The archive is read in a worker the page
// can end; these bounds keep that worker's memory, and the document the page then shows, to a size
// a preview can hold. The sizes an archive declares are checked first, and the bytes each entry
// really unpacks to are counted as they come, since a hostile archive can declare less.
export const ARCHIVE_LIMITS = {
  bytes: 50 * 1024 * 1024,
  unpackedBytes: 200 * 1024 * 1024,
  entries: 10_000,
  partBytes: 32 * 1024 * 1024,
  parts: 2000,
};

export type ArchiveLimits = typeof ARCHIVE_LIMITS;

export class ArchiveLimitError extends Error {}

const mb = (n: number) => (n >= 1024 * 1024 ? `${Math.round(n / 1024 / 1024)} MB` : `${Math.round(n / 1024)} KB`);

/** Refuses a file over the limits before anything is unpacked; `what` names it in the messages. */
export function checkArchive(bytes: Uint8Array, what: string, limits: ArchiveLimits = ARCHIVE_LIMITS): void {
  if (bytes.length > limits.bytes)
    throw new ArchiveLimitError(`The ${what} is larger than ${mb(limits.bytes)} and is not previewed.`);
  if (!isZip(bytes)) throw new ArchiveLimitError(`The file is not a ${what} archive.`);
  const sizes = zipSizes(bytes);
  if (!sizes) throw new ArchiveLimitError(`The ${what}'s archive cannot be read.`);
  if (sizes.entries > limits.entries || sizes.uncompressed > limits.unpackedBytes)
    throw new ArchiveLimitError(`The ${what} unpacks to more than ${mb(limits.unpackedBytes)} and is not previewed.`);
}

/** An archive opened for reading under the limits: every entry read counts against them. */
export class LimitedArchive {
  private unpacked = 0;
  private constructor(
    private readonly reader: ZipReader<Blob>,
    readonly entries: FileEntry[],
    private readonly what: string,
    private readonly limits: ArchiveLimits,
  ) {}

  static async open(bytes: Uint8Array, what: string, limits: ArchiveLimits = ARCHIVE_LIMITS): Promise<LimitedArchive> {
    checkArchive(bytes, what, limits);
    const reader = new ZipReader(new BlobReader(new Blob([bytes as BlobPart])), { useWebWorkers: false });
    try {
      const entries = (await reader.getEntries()).filter((entry: Entry): entry is FileEntry => !entry.directory);
      return new LimitedArchive(reader, entries, what, limits);
    } catch (error) {
      await reader.close().catch(() => {});
      throw error;
    }
  }

  private tooLarge(): ArchiveLimitError {
    return new ArchiveLimitError(
      `The ${this.what} unpacks to more than ${mb(this.limits.unpackedBytes)} and is not previewed.`,
    );
  }

  /** The entry's bytes, stopped as soon as it passes the part or total limit. */
  async bytes(entry: FileEntry): Promise<Uint8Array> {
    if (entry.uncompressedSize > this.limits.partBytes) throw this.partTooLarge(entry);
    const chunks: Uint8Array[] = [];
    let size = 0;
    const sink = new WritableStream<Uint8Array>({
      write: (chunk) => {
        size += chunk.length;
        this.unpacked += chunk.length;
        if (size > this.limits.partBytes) throw this.partTooLarge(entry);
        if (this.unpacked > this.limits.unpackedBytes) throw this.tooLarge();
        chunks.push(chunk);
      },
    });
    try {
      await entry.getData(sink);
    } catch (error) {
      if (error instanceof ArchiveLimitError) throw error;
      // zip.js stops an entry that unpacks to more than it declares, among other faults.
      const reason = error instanceof Error ? error.message : String(error);
      throw new ArchiveLimitError(
        `The ${this.what}'s archive is damaged (${entry.filename}: ${reason}) and is not previewed.`,
      );
    }
    const all = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      all.set(chunk, at);
      at += chunk.length;
    }
    return all;
  }

  async text(entry: FileEntry): Promise<string> {
    return new TextDecoder("utf-8").decode(await this.bytes(entry));
  }

  private partTooLarge(entry: FileEntry): ArchiveLimitError {
    return new ArchiveLimitError(
      `A part of the ${this.what} (${entry.filename}) is larger than ${mb(this.limits.partBytes)} and is not previewed.`,
    );
  }

  close(): Promise<unknown> {
    return this.reader.close();
  }
}
