// Runs one parse of a document in a fresh worker, off the page's thread. The page ends the worker
// when it answers, fails or runs too long, so a hostile file cannot hang or exhaust the page.

export type WorkerFactory = () => Worker;

export type WorkerTaskTexts = { tooLong: string; failed: string };

/** Posts a copy of `bytes` to a new worker and settles with its `result`, or rejects with its `error` text. */
export function runWorkerTask<T>(
  createWorker: WorkerFactory,
  bytes: Uint8Array,
  timeoutMs: number,
  texts: WorkerTaskTexts,
): Promise<T> {
  const worker = createWorker();
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => finish(() => reject(new Error(texts.tooLong))), timeoutMs);
    function finish(settle: () => void) {
      clearTimeout(timer);
      worker.terminate();
      settle();
    }
    worker.onmessage = (event: MessageEvent<{ result?: T; error?: string }>) => {
      const { result, error } = event.data ?? {};
      finish(() => (result !== undefined ? resolve(result) : reject(new Error(error || texts.failed))));
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      finish(() => reject(new Error(event.message || texts.failed)));
    };
    const copy = bytes.slice().buffer;
    worker.postMessage({ bytes: copy }, [copy]);
  });
}

/** The worker side: answers each message with the task's result or its error text. */
export function serveWorkerTask<T>(
  scope: { onmessage: unknown; postMessage(message: unknown): void },
  task: (bytes: Uint8Array) => T | Promise<T>,
): void {
  scope.onmessage = async (event: MessageEvent<{ bytes: ArrayBuffer }>) => {
    try {
      scope.postMessage({ result: await task(new Uint8Array(event.data.bytes)) });
    } catch (error) {
      scope.postMessage({ error: error instanceof Error ? error.message : String(error) });
    }
  };
}
