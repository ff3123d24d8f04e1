import type { ParsedSheet } from "./spreadsheet"

/** How long a workbook may take to parse before the worker is ended. */
export const SPREADSHEET_TIMEOUT_MS = 20_000

export type WorkerFactory = () => Worker

const defaultWorker: WorkerFactory = () => new Worker(new URL("./spreadsheet-worker.ts", import.meta.url), { type: "module" })

/** Parses a workbook in a fresh worker; rejects with a readable text on failure or when it runs too long. */
export function parseSpreadsheetInWorker(
  bytes: Uint8Array,
  options: { timeoutMs?: number; createWorker?: WorkerFactory } = {},
): Promise<ParsedSheet[]> {
  const worker = (options.createWorker ?? defaultWorker)()
  return new Promise<ParsedSheet[]>((resolve, reject) => {
    const timer = setTimeout(() => finish(() => reject(new Error("The spreadsheet took too long to open."))), options.timeoutMs ?? SPREADSHEET_TIMEOUT_MS)
    function finish(settle: () => void) {
      clearTimeout(timer)
      worker.terminate()
      settle()
    }
    worker.onmessage = (event: MessageEvent<{ sheets?: ParsedSheet[]; error?: string }>) => {
      const { sheets, error } = event.data
      finish(() => (sheets ? resolve(sheets) : reject(new Error(error ?? "The spreadsheet could not be read."))))
    }
    worker.onerror = (event) => {
      event.preventDefault?.()
      finish(() => reject(new Error(event.message || "The spreadsheet could not be read.")))
    }
    const copy = bytes.slice().buffer
    worker.postMessage({ bytes: copy }, [copy])
  })
}
