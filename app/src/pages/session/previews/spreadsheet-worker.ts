/// <reference lib="webworker" />
import { parseSpreadsheet } from "./spreadsheet"

// Parses one workbook per message off the page's thread; the page ends the worker when it runs long.
self.onmessage = (event: MessageEvent<{ bytes: ArrayBuffer }>) => {
  try {
    const sheets = parseSpreadsheet(new Uint8Array(event.data.bytes))
    self.postMessage({ sheets })
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) })
  }
}
