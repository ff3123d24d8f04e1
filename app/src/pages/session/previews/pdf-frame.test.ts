import { describe, expect, test, vi } from "vitest";

import { isPdfFrameReady, PDF_FRAME_ORIGIN, sendPdf } from "./pdf-frame";

describe("the PDF frame's handshake", () => {
  const frame = {} as Window;
  const other = {} as Window;
  test.each([
    ["the frame says it listens", { source: frame, origin: PDF_FRAME_ORIGIN, data: { type: "pdf-frame-ready" } }, true],
    ["another window", { source: other, origin: PDF_FRAME_ORIGIN, data: { type: "pdf-frame-ready" } }, false],
    [
      "the frame at another origin",
      { source: frame, origin: "velmor-app://localhost", data: { type: "pdf-frame-ready" } },
      false,
    ],
    ["an opaque origin", { source: frame, origin: "null", data: { type: "pdf-frame-ready" } }, false],
    ["another message", { source: frame, origin: PDF_FRAME_ORIGIN, data: { type: "pdf" } }, false],
    ["no data", { source: frame, origin: PDF_FRAME_ORIGIN, data: null }, false],
    ["text", { source: frame, origin: PDF_FRAME_ORIGIN, data: "pdf-frame-ready" }, false],
  ])("%s", (_, event, expected) => {
    expect(isPdfFrameReady(event as unknown as MessageEvent, frame)).toBe(expected);
  });

  test("no frame yet", () => {
    expect(
      isPdfFrameReady({ source: frame, origin: PDF_FRAME_ORIGIN, data: { type: "pdf-frame-ready" } }, undefined),
    ).toBe(false);
  });

  test("the bytes go to the frame's origin only, as a handed-over copy", () => {
    const postMessage = vi.fn();
    const bytes = new Uint8Array([37, 80, 68, 70]);
    sendPdf({ postMessage } as unknown as Window, bytes);
    const [message, origin, transfer] = postMessage.mock.calls[0];
    expect(origin).toBe(PDF_FRAME_ORIGIN);
    expect(message.type).toBe("pdf");
    expect(new Uint8Array(message.bytes)).toEqual(bytes);
    expect(transfer).toEqual([message.bytes]);
    expect(bytes.length).toBe(4);
  });
});
