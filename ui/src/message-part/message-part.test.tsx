import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal, type JSX } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DataProvider } from "../context/data";
import { DialogProvider } from "../dialog/dialog-stack";
import { Message } from "./message";
import type { MessageInfo, MessagePart } from "./types";

const base = { sessionID: "ses_1", messageID: "msg_1" };
const userMessage: MessageInfo = { id: "msg_1", sessionID: "ses_1", role: "user", time: { created: 1 } };
const assistantMessage: MessageInfo = {
  id: "msg_1",
  sessionID: "ses_1",
  role: "assistant",
  parentID: "msg_0",
  time: { created: 2 },
};

function show(ui: () => JSX.Element) {
  return render(() => (
    <DialogProvider>
      <DataProvider
        data={{ message: {}, part: {}, permission: {}, question: {}, session_status: {} }}
        directory="/home/ada/proj"
        onPermissionRespond={async () => undefined}
        onQuestionReply={async () => undefined}
        onQuestionReject={async () => undefined}
        onNavigateToSession={() => undefined}
      >
        {ui()}
      </DataProvider>
    </DialogProvider>
  ));
}

afterEach(cleanup);

describe("assistant parts", () => {
  it("draws text and reasoning and nothing for other part types", () => {
    const parts = [
      { ...base, id: "p1", type: "step-start" },
      { ...base, id: "p2", type: "reasoning", text: "  mulling  " },
      { ...base, id: "p3", type: "file", mime: "text/plain", url: "file:///x" },
      { ...base, id: "p4", type: "text", text: "\n  word  \n" },
      { ...base, id: "p5", type: "text", text: "   " },
      { ...base, id: "p6", type: "snapshot" },
    ] as MessagePart[];
    const view = show(() => <Message message={assistantMessage} parts={parts} />);
    const root = view.container.querySelector('[data-component="assistant-message"]')!;
    expect([...root.children].map((child) => child.getAttribute("data-component"))).toEqual([
      "reasoning-part",
      "text-part",
    ]);
    expect(root.querySelector('[data-component="reasoning-part"]')?.textContent).toBe("mulling");
    expect(root.querySelector('[data-component="text-part"] [data-component="markdown"]')?.textContent).toBe("word");
  });

  it("shortens project paths in text but copies the text as written", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const written = "See /home/ada/proj/src/x.ts and /home/ada/project2/y.ts";
    const view = show(() => (
      <Message message={assistantMessage} parts={[{ ...base, id: "p1", type: "text", text: written }]} />
    ));
    expect(view.container.querySelector('[data-component="markdown"]')?.textContent).toBe(
      "See /src/x.ts and /home/ada/project2/y.ts",
    );
    fireEvent.click(view.container.querySelector('[data-slot="copy-button"]')!);
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith(written));
    await vi.waitFor(() =>
      expect(view.container.querySelector('[data-slot="copy-button"]')?.getAttribute("aria-label")).toBe("Copied!"),
    );
  });

  it("leaves to-do reads out", () => {
    const parts = [
      { ...base, id: "p1", type: "tool", tool: "todoread", callID: "c", state: { status: "completed", input: {} } },
    ] as MessagePart[];
    const view = show(() => <Message message={assistantMessage} parts={parts} />);
    expect(view.container.querySelector('[data-component="assistant-message"]')?.children.length).toBe(0);
  });
});

describe("user message", () => {
  it("never shows synthetic text: a message with only synthetic text shows only its attachments", () => {
    const parts = [
      { ...base, id: "p1", type: "text", text: "added by the system", synthetic: true },
      {
        ...base,
        id: "p2",
        type: "file",
        mime: "application/pdf",
        url: "data:application/pdf;base64,",
        filename: "a.pdf",
      },
    ] as MessagePart[];
    const view = show(() => <Message message={userMessage} parts={parts} />);
    expect(view.container.querySelector('[data-slot="user-message-text"]')).toBeNull();
    expect(view.container.querySelectorAll('[data-slot="user-message-attachment"]').length).toBe(1);
  });

  it("shows a PDF and an image without address as folder tiles that do nothing when clicked", () => {
    const parts = [
      {
        ...base,
        id: "p1",
        type: "file",
        mime: "application/pdf",
        url: "data:application/pdf;base64,",
        filename: "a.pdf",
      },
      { ...base, id: "p2", type: "file", mime: "image/png", filename: "b.png" },
      { ...base, id: "p3", type: "file", mime: "image/png", url: "data:image/png;base64,AAAA", filename: "c.png" },
    ] as MessagePart[];
    const view = show(() => <Message message={userMessage} parts={parts} />);
    const tiles = [...view.container.querySelectorAll('[data-slot="user-message-attachment"]')];
    expect(
      tiles.map((tile) => [tile.getAttribute("data-type"), tile.querySelector("img")?.getAttribute("alt") ?? "icon"]),
    ).toEqual([
      ["file", "icon"],
      ["image", "icon"],
      ["image", "c.png"],
    ]);
    fireEvent.click(tiles[0]!);
    fireEvent.click(tiles[1]!);
    expect(document.querySelector('[data-component="image-preview"]')).toBeNull();
    fireEvent.click(tiles[2]!);
    expect(document.querySelector('[data-slot="image-preview-image"]')?.getAttribute("src")).toBe(
      "data:image/png;base64,AAAA",
    );
  });

  it("marks file and agent mentions in the typed text", () => {
    const parts = [
      { ...base, id: "p1", type: "text", text: "@plan look at @src/a.ts please" },
      {
        ...base,
        id: "p2",
        type: "file",
        mime: "text/plain",
        url: "file:///p/src/a.ts",
        source: { text: { value: "@src/a.ts", start: 14, end: 23 } },
      },
      { ...base, id: "p3", type: "agent", name: "plan", source: { value: "@plan", start: 0, end: 5 } },
    ] as MessagePart[];
    const view = show(() => <Message message={userMessage} parts={parts} />);
    const marked = [...view.container.querySelectorAll("[data-highlight]")].map((span) => [
      span.getAttribute("data-highlight"),
      span.textContent,
    ]);
    expect(marked).toEqual([
      ["agent", "@plan"],
      ["file", "@src/a.ts"],
    ]);
    expect(view.container.querySelector('[data-slot="user-message-text-body"]')?.textContent).toBe(
      "@plan look at @src/a.ts please",
    );
  });

  it("a message taller than its clipped height can expand, by a click on the text or on the button", async () => {
    const heights = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.getAttribute("data-slot") === "user-message-text-body" ? 200 : 0;
    });
    const client = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.getAttribute("data-slot") === "user-message-text-body" ? 64 : 0;
    });
    const view = show(() => (
      <Message message={userMessage} parts={[{ ...base, id: "p1", type: "text", text: "line\n".repeat(12) }]} />
    ));
    const root = view.container.querySelector('[data-component="user-message"]')!;
    await vi.waitFor(() => expect(root.hasAttribute("data-can-expand")).toBe(true));
    const button = view.container.querySelector('[data-slot="user-message-expand"]')!;
    expect(button.getAttribute("aria-label")).toBe("Expand message");
    fireEvent.click(view.container.querySelector('[data-slot="user-message-text"]')!);
    expect(root.hasAttribute("data-expanded")).toBe(true);
    expect(button.getAttribute("aria-label")).toBe("Collapse message");
    fireEvent.click(button);
    expect(root.hasAttribute("data-expanded")).toBe(false);
    heights.mockRestore();
    client.mockRestore();
  });

  it("a message shown reads its size when the observer reports it, not at once, and again when its text changes", async () => {
    const reports: Array<() => void> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private report: () => void) {}
        observe(element: Element) {
          if (element.getAttribute("data-slot") === "user-message-text-body") reports.push(this.report);
        }
        disconnect() {}
      },
    );
    let reads = 0;
    const heights = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      if (this.getAttribute("data-slot") !== "user-message-text-body") return 0;
      reads++;
      return 200;
    });
    const client = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.getAttribute("data-slot") === "user-message-text-body" ? 64 : 0;
    });
    try {
      const [text, setText] = createSignal("line\n".repeat(12));
      const view = show(() => (
        <Message message={userMessage} parts={[{ ...base, id: "p1", type: "text", text: text() }]} />
      ));
      const root = view.container.querySelector('[data-component="user-message"]')!;
      await Promise.resolve();
      await Promise.resolve();
      expect(reads).toBe(0);
      expect(reports.length).toBe(1);
      reports[0]();
      expect(root.hasAttribute("data-can-expand")).toBe(true);
      reads = 0;
      setText("line\n".repeat(20));
      await vi.waitFor(() => expect(reads).toBeGreaterThan(0));
    } finally {
      heights.mockRestore();
      client.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("a message that fits does not expand on click", () => {
    const view = show(() => (
      <Message message={userMessage} parts={[{ ...base, id: "p1", type: "text", text: "short" }]} />
    ));
    fireEvent.click(view.container.querySelector('[data-slot="user-message-text"]')!);
    const root = view.container.querySelector('[data-component="user-message"]')!;
    expect(root.hasAttribute("data-expanded")).toBe(false);
    expect(root.hasAttribute("data-can-expand")).toBe(false);
  });
});
