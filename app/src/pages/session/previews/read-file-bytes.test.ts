import { afterEach, describe, expect, it, vi } from "vitest";

import { readFileBytes } from "./read-file-bytes";

type Call = { url: string; headers: Record<string, string> };

function recordingFetch(status: number, body: Uint8Array | string) {
  const calls: Call[] = [];
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, headers: { ...(init?.headers as Record<string, string>) } });
    return new Response(body as BodyInit, { status });
  });
  return { fetch, calls };
}

function shellFs(readFile: (path: string) => Promise<Uint8Array>) {
  (window as { __FRAMEWORK__?: unknown }).__FRAMEWORK__ = { fs: { readFile } };
}

describe("readFileBytes", () => {
  afterEach(() => delete (window as { __FRAMEWORK__?: unknown }).__FRAMEWORK__);

  it("reads through the shell's file system when it can", async () => {
    const read = vi.fn(async () => new Uint8Array([1, 2, 3]));
    shellFs(read);
    const { fetch } = recordingFetch(200, "");
    expect(await readFileBytes("docs/a.docx", "/home/u/proj/", fetch, "http://127.0.0.1:9")).toEqual(
      new Uint8Array([1, 2, 3]),
    );
    expect(read).toHaveBeenCalledWith("/home/u/proj/docs/a.docx");
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ["an ASCII folder", "/home/u/proj", "/home/u/proj"],
    ["a folder with a non-ASCII name", "/home/u/Documents/知舟Demo", encodeURIComponent("/home/u/Documents/知舟Demo")],
  ])("falls back to the engine's raw route for %s", async (_, directory, header) => {
    shellFs(async () => {
      throw new Error("denied");
    });
    const { fetch, calls } = recordingFetch(200, new Uint8Array([9, 8]));
    const bytes = await readFileBytes("报告 #1.docx", directory, fetch, "http://127.0.0.1:4096/");
    expect(bytes).toEqual(new Uint8Array([9, 8]));
    expect(calls).toEqual([
      {
        url: `http://127.0.0.1:4096/file/raw?path=${encodeURIComponent("报告 #1.docx")}`,
        headers: { "x-fernwick-directory": header },
      },
    ]);
  });

  it("falls back when the page runs without the shell", async () => {
    const { fetch } = recordingFetch(200, new Uint8Array([7]));
    expect(await readFileBytes("a.pdf", "/p", fetch, "http://127.0.0.1:1")).toEqual(new Uint8Array([7]));
  });

  it("rejects with the status and the first 300 characters of an error answer", async () => {
    const { fetch } = recordingFetch(404, "x".repeat(400));
    await expect(readFileBytes("a.pdf", "/p", fetch, "http://127.0.0.1:1")).rejects.toThrow(
      new Error(`HTTP 404: ${"x".repeat(300)}`),
    );
  });
});
