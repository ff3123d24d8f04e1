// The fetch that the account screens use for the product's online services. The desktop entry sets
// it to the framework's HTTP facility (performed by the shell, with its cookie jar); it never adds
// the agent server's credentials, so those stay with the agent server.

export type OnlineFetch = typeof globalThis.fetch;

let current: OnlineFetch | undefined;

/** Chooses the fetch of every online-service request made from here on. */
export function setOnlineFetch(fetch: OnlineFetch | undefined): void {
  current = fetch;
}

/** The chosen fetch, else the web view's own. */
export function onlineFetch(): OnlineFetch {
  return current ?? ((input, init) => globalThis.fetch(input, init));
}
