const transientMarkers = [
  "load failed",
  "network connection was lost",
  "network request failed",
  "failed to fetch",
  "econnreset",
  "econnrefused",
  "etimedout",
  "socket hang up",
];

/** True for failures of the network itself; an error answer of the server is never transient. */
export function isTransientError(error: unknown): boolean {
  if (error === undefined || error === null) return false;
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return transientMarkers.some((marker) => text.includes(marker));
}

/** True when nothing listens at the server's address: the connection was refused outright. */
export function isRefusedConnection(error: unknown): boolean {
  if (!(error instanceof Error)) return false;
  const text = error.message.toLowerCase();
  return text.includes("econnrefused") || text.includes("connection refused");
}

export interface RetryOptions {
  attempts?: number;
  delay?: number;
  factor?: number;
  maxDelay?: number;
  retryIf?: (error: unknown) => boolean;
}

export async function retry<T>(run: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const attempts = options.attempts ?? 3;
  const delay = options.delay ?? 500;
  const factor = options.factor ?? 2;
  const maxDelay = options.maxDelay ?? 10_000;
  const retryIf = options.retryIf ?? isTransientError;
  for (let attempt = 0; ; attempt++) {
    try {
      return await run();
    } catch (error) {
      if (attempt >= attempts - 1 || !retryIf(error)) throw error;
      const wait = Math.min(delay * factor ** attempt, maxDelay);
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }
}
