import { useSDK } from "../../../context/sdk/sdk";
import { usePlatform } from "../../../context/platform";
import { readFileBytes, type FetchLike } from "./read-file-bytes";

/** Reads a project file's bytes with the open folder's directory and server, and the platform's fetch. */
export function usePreviewSource(): { directory: () => string; read: (path: string) => Promise<Uint8Array> } {
  const sdk = useSDK();
  const platform = usePlatform();
  const fetch: FetchLike = (input, init) =>
    platform.fetch ? platform.fetch(input, init) : globalThis.fetch(input, init);
  return {
    directory: () => sdk.directory,
    read: (path) => readFileBytes(path, sdk.directory, fetch, sdk.url),
  };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}
