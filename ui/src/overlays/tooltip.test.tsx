import { render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";

import { Tooltip } from "./tooltip";

afterEach(() => document.body.replaceChildren());

function mount() {
  const view = render(() => (
    <Tooltip value="Settings">
      <button type="button">gear</button>
    </Tooltip>
  ));
  const button = view.container.querySelector("button")!;
  const open = () => document.querySelector('[data-component="tooltip"]')?.hasAttribute("data-expanded") ?? false;
  return { button, open };
}

describe("a tooltip opened by the focus", () => {
  it.each([
    [
      "the Tab key moved the focus there",
      () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true })),
      true,
    ],
    [
      "Shift+Tab, as WebKitGTK names it, moved the focus back there",
      () =>
        document.dispatchEvent(
          new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true }),
        ),
      true,
    ],
    [
      "a press on the button focused it",
      () => document.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })),
      false,
    ],
    [
      "a dialog closed with Escape gave the focus back",
      () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
      false,
    ],
  ])("opens only when %s", (_, before, expected) => {
    const { button, open } = mount();
    before();
    button.focus();
    expect(open()).toBe(expected);
    button.blur();
    expect(open()).toBe(false);
  });
});

describe("a tooltip's content", () => {
  it("is made when it first opens and then stays", () => {
    const { button, open } = mount();
    const content = () => document.querySelector('[data-component="tooltip"]');
    expect(content()).toBeNull();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    button.focus();
    expect(open()).toBe(true);
    const made = content();
    button.blur();
    expect(open()).toBe(false);
    expect(content()).toBe(made);
  });
});
