import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MessageNav } from "./message-nav";
import { resizedSize } from "./resize-handle";

describe("resizedSize", () => {
  const start = { x: 100, y: 100, size: 300 };
  it.each([
    ["horizontal", "end", { x: 150, y: 0 }, 350],
    ["horizontal", "start", { x: 150, y: 0 }, 250],
    ["vertical", "end", { x: 0, y: 130 }, 330],
    ["vertical", undefined, { x: 0, y: 130 }, 270],
    ["horizontal", "end", { x: 900, y: 0 }, 500],
    ["horizontal", "end", { x: -900, y: 0 }, 200],
  ] as const)("%s handle at edge %s moved to %j gives %i", (direction, edge, pointer, size) => {
    expect(resizedSize({ direction, edge, min: 200, max: 500 }, start, pointer).clamped).toBe(size);
  });
});

describe("MessageNav", () => {
  afterEach(cleanup);

  it("labels entries and selects with a click or Enter", () => {
    const onMessageSelect = vi.fn();
    const messages = [{ id: "a", summary: { title: "First" } }, { id: "b" }];
    const view = render(() => (
      <MessageNav messages={messages} current={messages[1]} size="normal" onMessageSelect={onMessageSelect} />
    ));
    const titles = [...view.container.querySelectorAll('[data-slot="message-nav-title-preview"]')];
    expect(titles.map((title) => title.textContent)).toEqual(["First", "New message"]);
    expect(titles[1].hasAttribute("data-active")).toBe(true);
    const buttons = view.container.querySelectorAll<HTMLButtonElement>('[data-slot="message-nav-message-button"]');
    buttons[0].click();
    fireEvent.keyDown(buttons[1], { key: "Enter" });
    expect(onMessageSelect.mock.calls.map(([message]) => message.id)).toEqual(["a", "b"]);
  });
});
