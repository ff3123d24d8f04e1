import type { ParsedSheet } from "./spreadsheet";
import { runWorkerTask, type WorkerFactory } from "./worker-task";

export type { WorkerFactory } from "./worker-task";

/** How long a workbook may take to parse before the worker is ended. */
export const SPREADSHEET_TIMEOUT_MS = 20_000;

const defaultWorker: WorkerFactory = () =>
  new Worker(new URL("./spreadsheet-worker.ts", import.meta.url), { type: "module" });

/** Parses a workbook in a fresh worker; rejects with a readable text on failure or when it runs too long. */
export function parseSpreadsheetInWorker(
  bytes: Uint8Array,
  options: { timeoutMs?: number; createWorker?: WorkerFactory } = {},
): Promise<ParsedSheet[]> {
  return runWorkerTask<ParsedSheet[]>(
    options.createWorker ?? defaultWorker,
    bytes,
    options.timeoutMs ?? SPREADSHEET_TIMEOUT_MS,
    {
      tooLong: "The spreadsheet took too long to open.",
      failed: "The spreadsheet could not be read.",
    },
  );
}
