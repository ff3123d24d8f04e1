import { render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { Tooltip } from "./tooltip";

// In a file of its own: the hover delays are shared by every tooltip of the page, so the first
// case starts with none warmed up by another test.
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.runAllTimers();
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("a tooltip under the pointer", () => {
  // A button that opens a dialog is often pressed before the hover delay runs out; the hint must not
  // come up a moment later over the dialog while the pointer rests where the button was.
  it.each([
    ["a press before the hover delay ran out", ["pointerenter", "pointerdown", "pointerup", "click"], false],
    ["no press", ["pointerenter"], true],
    [
      "a press, then the pointer left and came back",
      ["pointerenter", "pointerdown", "pointerup", "click", "pointerleave", "pointerenter"],
      true,
    ],
  ])("opens after the delay or not, with %s", (_, events, expected) => {
    const view = render(() => (
      <Tooltip value="Settings">
        <button type="button">gear</button>
      </Tooltip>
    ));
    const button = view.container.querySelector("button")!;
    const trigger = button.closest<HTMLElement>('[data-component="tooltip-trigger"]')!;
    for (const type of events) {
      const target = type === "click" ? button : trigger;
      target.dispatchEvent(
        new PointerEvent(type, { bubbles: type !== "pointerenter" && type !== "pointerleave", pointerType: "mouse" }),
      );
    }
    vi.advanceTimersByTime(1500);
    expect(document.querySelector('[data-component="tooltip"]')?.hasAttribute("data-expanded") ?? false).toBe(expected);
  });
});
