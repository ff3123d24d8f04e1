import { directoryHeader } from "../../../sdk/client";
import { fileSystem, joinPath } from "./file-system";

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/**
 * The file's raw bytes: read through the shell's file system, or, when that fails, from the engine's
 * raw-file route. Rejects with "HTTP {status}: {text}" for an error answer.
 */
export async function readFileBytes(
  path: string,
  directory: string,
  fetch: FetchLike,
  serverUrl: string,
): Promise<Uint8Array> {
  try {
    return await (await fileSystem()).readFile(joinPath(directory, path));
  } catch {
    // The engine can still read it: fall through to the raw-file route.
  }
  const url = `${serverUrl.replace(/\/+$/, "")}/file/raw?path=${encodeURIComponent(path)}`;
  const response = await fetch(url, { headers: { "x-fernwick-directory": directoryHeader(directory) } });
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new Error(`HTTP ${response.status}: ${text.slice(0, 300)}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}
