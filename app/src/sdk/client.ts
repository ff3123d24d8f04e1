import { createClient } from "./gen/client";
import { FernwickClient } from "./gen/sdk.gen";

export { FernwickClient };

export interface FernwickClientOptions {
  baseUrl?: string;
  fetch?: typeof globalThis.fetch;
  signal?: AbortSignal;
  directory?: string;
  throwOnError?: boolean;
  headers?: Record<string, string>;
}

/** The folder header carries the path as it is when it is pure ASCII, else URI-component-encoded. */
export function directoryHeader(directory: string): string {
  return /^[\x00-\x7f]*$/.test(directory) ? directory : encodeURIComponent(directory);
}

export function createFernwickClient(options: FernwickClientOptions = {}): FernwickClient {
  const headers: Record<string, string> = { ...options.headers };
  if (options.directory) headers["x-fernwick-directory"] = directoryHeader(options.directory);
  const client = createClient({
    baseUrl: options.baseUrl?.replace(/\/+$/, ""),
    fetch: options.fetch ?? ((input, init) => globalThis.fetch(input, init)),
    signal: options.signal,
    throwOnError: options.throwOnError ?? false,
    headers,
  });
  return new FernwickClient({ client });
}
