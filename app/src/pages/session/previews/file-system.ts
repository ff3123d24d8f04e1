import type { FileInfo, FsApi } from "../../../../../framework/page/framework-api";

export type { FileInfo, FsApi };

/** The shell's page file-system API; rejects when the page runs outside the shell or without it. */
export async function fileSystem(): Promise<FsApi> {
  const api = window.__FRAMEWORK__?.fs;
  if (!api) throw new Error("The file system is not available");
  return api;
}

/** `<directory>/<path>` with exactly one separator between them. */
export function joinPath(directory: string, path: string): string {
  return directory.replace(/\/+$/, "") + "/" + path.replace(/^\/+/, "");
}
