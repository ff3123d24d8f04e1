/// <reference lib="webworker" />
import { readSlides } from "./slides";
import { serveWorkerTask } from "./worker-task";

// Reads one presentation per message off the page's thread; the page ends the worker when it runs long.
serveWorkerTask(self, readSlides);
