// Turns the engine's answer to `file.list` into tree nodes without holding the page: a large answer
// is parsed in a worker, and its entries are merged with the folder's previous listing in slices
// between which the page paints.
import { columnsFromText, entryViews, type ListingColumns, type ListingEntry } from "./listing-columns";
import { mergeSteps, type ListedNode, type MergedListing } from "./listing-merge";
import { inSlices } from "./slices";

/** Answers below this size are parsed in place: the trip to the worker would cost more. */
const workerThreshold = 256 * 1024;

type Pending = { resolve: (columns: ListingColumns) => void; reject: (error: Error) => void };

let worker: Worker | undefined;
let workerFailed = false;
// Until the worker has answered once, a copy of each answer is kept for parsing here instead.
let workerProven = false;
let nextId = 0;
const pending = new Map<number, Pending>();

function listingWorker(): Worker | undefined {
  if (worker || workerFailed || typeof Worker === "undefined") return worker;
  try {
    worker = new Worker(new URL("./listing-worker.ts", import.meta.url), { type: "module" });
  } catch {
    workerFailed = true;
    return undefined;
  }
  worker.onmessage = (event: MessageEvent<{ id: number; columns?: ListingColumns; error?: string }>) => {
    const waiting = pending.get(event.data.id);
    pending.delete(event.data.id);
    workerProven = true;
    if (event.data.columns) waiting?.resolve(event.data.columns);
    else waiting?.reject(new Error(event.data.error ?? "The folder listing could not be read."));
  };
  // A worker that cannot start leaves its listings to the page itself.
  worker.onerror = () => {
    workerFailed = true;
    worker?.terminate();
    worker = undefined;
    for (const [id, waiting] of pending) {
      pending.delete(id);
      waiting.reject(new WorkerUnavailable());
    }
  };
  return worker;
}

class WorkerUnavailable extends Error {}

/** One answer on its way to the worker, handed over piece by piece as it arrives. */
function startInWorker(): { add: (piece: Uint8Array) => void; finish: () => Promise<ListingColumns> } | undefined {
  const target = listingWorker();
  if (!target) return undefined;
  const id = nextId++;
  const answer = new Promise<ListingColumns>((resolve, reject) => pending.set(id, { resolve, reject }));
  // A failure may come before the last piece is sent; it is taken up by `finish`.
  answer.catch(() => undefined);
  // Until the worker has answered once, the pieces are kept here too, to be parsed here if it fails.
  const copies: Uint8Array[] | undefined = workerProven ? undefined : [];
  return {
    add(piece) {
      copies?.push(piece.slice());
      // Copied, not moved: a piece's memory may belong to the page's fetch, which cannot give it up.
      target.postMessage({ id, piece });
    },
    async finish() {
      target.postMessage({ id, end: true });
      try {
        return await answer;
      } catch (error) {
        if (!(error instanceof WorkerUnavailable) || !copies) throw error;
        return columnsFromText(decode(copies));
      }
    },
  };
}

function decode(pieces: readonly Uint8Array[]): string {
  const decoder = new TextDecoder();
  let text = "";
  for (const piece of pieces) text += decoder.decode(piece, { stream: true });
  return text + decoder.decode();
}

type ListingBody = ArrayBuffer | string | ReadableStream<Uint8Array> | null | undefined;

async function* piecesOf(body: ArrayBuffer | ReadableStream<Uint8Array>): AsyncGenerator<Uint8Array> {
  if (!("getReader" in body)) {
    yield new Uint8Array(body);
    return;
  }
  const reader = body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      if (value?.byteLength) yield value;
    }
  } finally {
    reader.releaseLock();
  }
}

/**
 * A listing answer as columns. The body is read as it arrives; once it proves large, its pieces go
 * to the worker as they come, so the page never gathers the whole answer nor parses it itself.
 */
export async function listingColumns(body: ListingBody): Promise<ListingColumns> {
  if (body == null || typeof body === "string") return columnsFromText(body ?? "");
  const held: Uint8Array[] = [];
  let size = 0;
  let job: ReturnType<typeof startInWorker>;
  for await (const piece of piecesOf(body)) {
    if (job) {
      job.add(piece);
      continue;
    }
    held.push(piece);
    size += piece.byteLength;
    if (size < workerThreshold) continue;
    job = startInWorker();
    if (!job) continue;
    for (const earlier of held) job.add(earlier);
    held.length = 0;
  }
  return job ? job.finish() : columnsFromText(decode(held));
}

/**
 * A folder's listing answer merged with its previous listing in slices. An entry that did not change
 * keeps its node and makes no new object; a new entry gets a node of its own.
 */
export function mergeColumnsInSlices(
  previous: readonly ListedNode[],
  columns: ListingColumns,
  normalize: (path: string) => string,
): Promise<MergedListing<ListedNode>> {
  const own = (entry: ListingEntry, path: string): ListedNode => ({
    path,
    name: entry.name,
    type: entry.type,
    ignored: entry.ignored,
  });
  return inSlices(mergeSteps(previous, entryViews(columns), columns.flags.length, normalize, own));
}
