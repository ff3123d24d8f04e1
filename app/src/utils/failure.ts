// How a failure reads in a toast: one sentence, with the technical text of a lost connection (the
// shell's curl error, the engine's address) kept for the toast's details view.

/** The server's `data.message`, else a thrown error's message, else the fallback (the thrown value as text). */
export function errorMessage(error: unknown, fallback: string = String(error ?? "")): string {
  if (error && typeof error === "object") {
    const data = (error as { data?: { message?: unknown } }).data;
    if (data && typeof data.message === "string" && data.message) return data.message;
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  if (typeof error === "string" && error) return error;
  return fallback;
}

/** The page's fetch fails with a TypeError when no answer came back at all. */
export const isConnectionError = (error: unknown): error is TypeError => error instanceof TypeError;

/**
 * A failure of an engine that is starting again: no answer at all, or its refusal of the password
 * the page has not yet replaced with the new engine's.
 */
export const engineStartingAgain = (error: unknown) =>
  isConnectionError(error) ||
  (!!error && typeof error === "object" && (error as { name?: unknown }).name === "UnauthorizedError");

export function failureText(
  error: unknown,
  t: (key: string) => string,
  fallback = t("common.requestFailed"),
): { description: string; details?: string } {
  if (isConnectionError(error))
    return { description: t("common.engineUnreachable"), details: error.message || undefined };
  return { description: errorMessage(error, fallback) };
}
