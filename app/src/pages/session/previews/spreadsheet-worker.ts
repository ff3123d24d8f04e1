/// <reference lib="webworker" />
import { parseSpreadsheet } from "./spreadsheet";
import { serveWorkerTask } from "./worker-task";

// Parses one workbook per message off the page's thread; the page ends the worker when it runs long.
serveWorkerTask(self, parseSpreadsheet);
