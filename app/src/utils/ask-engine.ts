// A question to the engine that must get an answer, such as whether it holds a message or still
// runs a terminal, asked while the engine may be starting again.
import { isRefusedConnection } from "../sdk/retry";

/** The pauses between the questions, doubling, and how long to keep asking. */
export const askWaits = { first: 250, longest: 4000, total: 120_000 };

export type EngineAnswer<T> =
  { status: "found"; value: T } | { status: "missing" } | { status: "silent" } | { status: "refused" };

export interface AskOptions {
  /**
   * Stop at a refused connection, answering "refused": for an engine on this machine, nothing at
   * its address means its process has ended, and whatever it ran ended with it.
   */
  stopWhenRefused?: boolean;
}

/**
 * Runs `request` until the engine answers it: "found" with the value, "missing" for its
 * NotFoundError, or "silent" when no answer came within `askWaits.total`. A connection error (the
 * page's fetch throws) or any other error answer, such as a refused password while a restarted
 * engine's new one is on its way, is asked again after a pause.
 */
export async function askEngine<T>(
  request: () => Promise<T>,
  wait: (ms: number) => Promise<void>,
  options: AskOptions = {},
): Promise<EngineAnswer<T>> {
  let waited = 0;
  let delay = askWaits.first;
  for (;;) {
    try {
      return { status: "found", value: await request() };
    } catch (error) {
      const name =
        error && typeof error === "object" && !(error instanceof Error)
          ? (error as { name?: unknown }).name
          : undefined;
      if (name === "NotFoundError") return { status: "missing" };
      if (options.stopWhenRefused && isRefusedConnection(error)) return { status: "refused" };
    }
    if (waited >= askWaits.total) return { status: "silent" };
    await wait(delay);
    waited += delay;
    delay = Math.min(delay * 2, askWaits.longest);
  }
}

export const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
