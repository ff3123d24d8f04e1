/// <reference lib="webworker" />
import { initWorker } from "@zip.js/zip.js/worker"

// zip.js's worker with the browser's own DecompressionStream for deflate.
initWorker()
