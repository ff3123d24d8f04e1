import { describe, expect, it, vi } from "vitest";

import { parseSpreadsheetInWorker } from "./spreadsheet-client";

class FakeWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  posted: unknown[] = [];
  constructor(private readonly answer?: (data: unknown) => unknown) {}
  postMessage(data: unknown) {
    this.posted.push(data);
    const reply = this.answer?.(data);
    if (reply !== undefined) queueMicrotask(() => this.onmessage?.({ data: reply } as MessageEvent));
  }
  terminate() {
    this.terminated = true;
  }
}

describe("parseSpreadsheetInWorker", () => {
  it("gives the worker's sheets and ends the worker", async () => {
    const worker = new FakeWorker(() => ({ result: [{ name: "A", html: "<table></table>", clipped: false }] }));
    const sheets = await parseSpreadsheetInWorker(new Uint8Array([1]), {
      createWorker: () => worker as unknown as Worker,
    });
    expect(sheets).toEqual([{ name: "A", html: "<table></table>", clipped: false }]);
    expect(worker.terminated).toBe(true);
  });

  it("passes the worker's error text on", async () => {
    const worker = new FakeWorker(() => ({ error: "The spreadsheet is larger than 20 MB and is not previewed." }));
    await expect(
      parseSpreadsheetInWorker(new Uint8Array([1]), { createWorker: () => worker as unknown as Worker }),
    ).rejects.toThrow("The spreadsheet is larger than 20 MB and is not previewed.");
  });

  it("ends a worker that runs too long, so a hostile file cannot hold the preview", async () => {
    vi.useFakeTimers();
    try {
      const worker = new FakeWorker();
      const result = parseSpreadsheetInWorker(new Uint8Array([1]), {
        createWorker: () => worker as unknown as Worker,
        timeoutMs: 1000,
      });
      const settled = expect(result).rejects.toThrow("The spreadsheet took too long to open.");
      await vi.advanceTimersByTimeAsync(1000);
      await settled;
      expect(worker.terminated).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands the worker its own copy of the bytes", async () => {
    const worker = new FakeWorker(() => ({ result: [] }));
    const bytes = new Uint8Array([1, 2, 3]);
    await parseSpreadsheetInWorker(bytes, { createWorker: () => worker as unknown as Worker });
    expect(bytes).toEqual(new Uint8Array([1, 2, 3]));
    expect(new Uint8Array((worker.posted[0] as { bytes: ArrayBuffer }).bytes)).toEqual(bytes);
  });
});
