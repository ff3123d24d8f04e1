/// <reference lib="webworker" />
import { checkWordDocument } from "./word-check";
import { serveWorkerTask } from "./worker-task";

// Checks one Word document per message off the page's thread; the page ends the worker when it runs long.
serveWorkerTask(self, checkWordDocument);
