import { describe, expect, test, vi } from "vitest";

import { handleTerminalKey } from "./keys";

function key(init: KeyboardEventInit & { type?: string }): KeyboardEvent {
  return new KeyboardEvent(init.type ?? "keydown", init);
}

describe("keys pressed in the terminal", () => {
  const noSelection = { has: () => false, text: () => "" };
  const palette = (event: KeyboardEvent) => event.ctrlKey && event.shiftKey && event.key.toLowerCase() === "p";
  // The page's key bindings in this table: Ctrl+Alt+T (a new terminal), Ctrl+Alt+ArrowUp and Ctrl+B.
  const bound = (event: KeyboardEvent) =>
    event.ctrlKey &&
    !event.shiftKey &&
    !event.metaKey &&
    (event.altKey ? ["t", "ArrowUp"].includes(event.key) : event.key === "b");

  // true: the page keeps the key (the shell does not get it); false: the shell gets it.
  test.each([
    ["the palette's shortcut", { key: "P", code: "KeyP", ctrlKey: true, shiftKey: true }, true],
    [
      "the palette's shortcut on key up",
      { type: "keyup", key: "P", code: "KeyP", ctrlKey: true, shiftKey: true },
      false,
    ],
    ["Ctrl+P, the shell's previous line", { key: "p", code: "KeyP", ctrlKey: true }, false],
    ["Ctrl+C, the shell's interrupt", { key: "c", code: "KeyC", ctrlKey: true }, false],
    ["Ctrl+R, the shell's search", { key: "r", code: "KeyR", ctrlKey: true }, false],
    ["a letter", { key: "p", code: "KeyP" }, false],
    ["Shift+P", { key: "P", code: "KeyP", shiftKey: true }, false],
    ["Ctrl+` toggles the panel", { key: "`", code: "Backquote", ctrlKey: true }, true],
    ["Ctrl+Shift+C copies", { key: "C", code: "KeyC", ctrlKey: true, shiftKey: true }, true],
    [
      "Ctrl+Alt+T, the page's new-terminal key, which the emulator would type as a t",
      { key: "t", code: "KeyT", ctrlKey: true, altKey: true },
      true,
    ],
    ["Ctrl+Alt+Q, bound to nothing on the page", { key: "q", code: "KeyQ", ctrlKey: true, altKey: true }, false],
    ["Ctrl+B, bound on the page too, the shell's back one character", { key: "b", code: "KeyB", ctrlKey: true }, false],
    [
      "Ctrl+Alt+ArrowUp, bound on the page, which the emulator sends to the shell itself",
      { key: "ArrowUp", code: "ArrowUp", ctrlKey: true, altKey: true },
      false,
    ],
  ])("%s", (_, init, kept) => {
    expect(handleTerminalKey(key(init), noSelection, palette, bound)).toBe(kept);
  });

  test("a palette bound elsewhere frees Ctrl+Shift+P for the shell", () => {
    const moved = (event: KeyboardEvent) => event.altKey && event.key === "k";
    expect(handleTerminalKey(key({ key: "P", ctrlKey: true, shiftKey: true }), noSelection, moved)).toBe(false);
    expect(handleTerminalKey(key({ key: "k", altKey: true }), noSelection, moved)).toBe(true);
  });

  test("the page's palette shortcut is asked only on key down", () => {
    const appKey = vi.fn(() => true);
    handleTerminalKey(key({ type: "keypress", key: "P", ctrlKey: true, shiftKey: true }), noSelection, appKey);
    expect(appKey).not.toHaveBeenCalled();
  });
});
