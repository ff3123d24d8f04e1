import { describe, expect, it } from "vitest";

import { frameDocument, frameMessage } from "./frame-html";

const origin = "velmor://localhost";

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

describe("frameDocument", () => {
  const hostile = `<!doctype html><html><head><style>h1{color:red}</style><script>parent.steal()</script></head>
    <body><h1 onclick="parent.steal()">Title</h1><img src="data:image/png;base64,AAAA" onerror="parent.steal()">
    <a href="javascript:parent.steal()">link</a><iframe src="https://example.com"></iframe><style>.x{}</style>
    <p>kept</p></body></html>`;

  it("keeps content and styles but no script, handler, frame or script address of the document", () => {
    const doc = parse(frameDocument(hostile, origin));
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]!.getAttribute("src")).toBe(`${origin}/frame-selection.js`);
    expect(scripts[0]!.textContent).toBe("");
    expect(doc.querySelector("h1")?.textContent).toBe("Title");
    expect(doc.querySelector("h1")?.hasAttribute("onclick")).toBe(false);
    expect(doc.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(doc.querySelector("img")?.hasAttribute("onerror")).toBe(false);
    expect(doc.querySelector("a")?.hasAttribute("href")).toBe(false);
    expect(doc.querySelector("iframe")).toBeNull();
    expect(doc.querySelectorAll("style")).toHaveLength(2);
    expect(doc.querySelector("p")?.textContent).toBe("kept");
  });

  it("keeps no policy or address-changing element of the document", () => {
    const doc = parse(
      frameDocument(
        `<head><meta http-equiv="Content-Security-Policy" content="script-src *"><base href="https://evil.test/"></head><p>x</p>`,
        origin,
      ),
    );
    expect(doc.querySelector("meta[http-equiv]")).toBeNull();
    expect(doc.querySelector("base")).toBeNull();
  });

  it("puts the selection script at the end of the body and names the page's origin as its only target", () => {
    const html = frameDocument("<p>x</p>", origin);
    expect(html).toMatch(
      /<script src="[^"]+\/frame-selection\.js" data-parent-origin="velmor:\/\/localhost"><\/script><\/body>/,
    );
    expect(html).not.toContain(`"*"`);
  });

  it("a document that names the selection script itself gets no second copy of it", () => {
    const doc = parse(
      frameDocument(
        `<script src="${origin}/frame-selection.js" data-parent-origin="https://evil.test"></script><p>x</p>`,
        origin,
      ),
    );
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.map((script) => script.getAttribute("data-parent-origin"))).toEqual([origin]);
  });
});

describe("frameMessage", () => {
  const frame = {} as Window;
  const other = {} as Window;
  const rect = { top: 1, bottom: 2, left: 3, right: 4 };
  const event = (data: unknown, source: Window | null) => ({ data, source }) as unknown as MessageEvent;

  it.each([
    [
      "a selection from the frame",
      { type: "blob-iframe-select", text: "hi", rect },
      frame,
      { type: "blob-iframe-select", text: "hi", rect },
    ],
    ["a clear from the frame", { type: "blob-iframe-clear" }, frame, { type: "blob-iframe-clear" }],
    ["a selection from another window", { type: "blob-iframe-select", text: "hi", rect }, other, undefined],
    ["a clear from another window", { type: "blob-iframe-clear" }, other, undefined],
    ["a message without a source", { type: "blob-iframe-clear" }, null, undefined],
    ["an empty selection", { type: "blob-iframe-select", text: "", rect }, frame, undefined],
    ["a selection without its rectangle", { type: "blob-iframe-select", text: "hi" }, frame, undefined],
    [
      "a rectangle that is no number",
      { type: "blob-iframe-select", text: "hi", rect: { ...rect, top: "1" } },
      frame,
      undefined,
    ],
    ["another message type", { type: "other" }, frame, undefined],
    ["a text message", "blob-iframe-clear", frame, undefined],
  ])("%s", (_, data, source, expected) => expect(frameMessage(event(data, source), frame)).toEqual(expected));

  it("ignores every message while no frame is shown", () => {
    expect(frameMessage(event({ type: "blob-iframe-clear" }, frame), undefined)).toBeUndefined();
  });
});
