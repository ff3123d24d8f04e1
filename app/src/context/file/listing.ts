// Turns the engine's answer to `file.list` into tree nodes without holding the page: a large answer
// is parsed in a worker, and its entries are merged with the folder's previous listing in slices
// between which the page paints.
import { columnsFromText, entryViews, type ListingColumns, type ListingEntry } from "./listing-columns";
import { inSlices, mergeSteps, type ListedNode, type MergedListing } from "./path";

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

function columnsInWorker(body: ArrayBuffer): Promise<ListingColumns> | undefined {
  const target = listingWorker();
  if (!target) return undefined;
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    target.postMessage({ id, body }, [body]);
  });
}

/** A listing answer as columns, parsed in the worker when it is large. */
export async function listingColumns(body: ArrayBuffer | string): Promise<ListingColumns> {
  const here = (bytes: ArrayBuffer) => columnsFromText(new TextDecoder().decode(bytes));
  if (typeof body === "string") return columnsFromText(body);
  if (body.byteLength < workerThreshold) return here(body);
  const copy = workerProven ? undefined : body.slice(0);
  const inWorker = columnsInWorker(body);
  if (!inWorker) return here(body);
  try {
    return await inWorker;
  } catch (error) {
    if (!(error instanceof WorkerUnavailable) || !copy) throw error;
    return here(copy);
  }
}

/**
 * A folder's listing answer merged with its previous listing in slices. An entry that did not change
 * keeps its node and makes no new object; a new entry gets a node of its own.
 */
export function mergeColumnsInSlices<T extends ListedNode>(
  previous: readonly T[],
  columns: ListingColumns,
  normalize: (path: string) => string,
): Promise<MergedListing<T>> {
  const own = (entry: ListingEntry, path: string) => ({ path, name: entry.name, type: entry.type, ignored: entry.ignored }) as unknown as T;
  return inSlices(mergeSteps(previous, entryViews(columns), columns.flags.length, normalize, own));
}
