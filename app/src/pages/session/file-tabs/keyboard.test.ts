import { afterEach, describe, expect, it, vi } from "vitest";
import { createHandleKeyDown } from "./keyboard";

function setup(state: { dialog?: boolean; terminal?: boolean } = {}) {
  const editor = document.createElement("div");
  editor.tabIndex = 0;
  document.body.append(editor);
  const mark = vi.fn();
  const handle = createHandleKeyDown({
    dialog: { active: () => (state.dialog ? { id: "d" } : undefined) },
    getInputRef: () => editor,
    view: () => ({ terminal: { opened: () => !!state.terminal } }),
    markScrollGesture: mark,
  });
  document.addEventListener("keydown", handle);
  const press = (key: string, target: Element = document.body, init: KeyboardEventInit = {}) =>
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...init }));
  return { editor, mark, press, dispose: () => document.removeEventListener("keydown", handle) };
}

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  document.body.replaceChildren();
});

describe("key routing", () => {
  it("moves a printable key from the page body into the prompt", () => {
    const page = setup();
    dispose = page.dispose;
    page.press("z");
    expect(document.activeElement).toBe(page.editor);
  });

  it.each([
    ["a button", () => document.createElement("button")],
    ["an input", () => document.createElement("input")],
    ["the terminal", () => Object.assign(document.createElement("div"), { innerHTML: "<span></span>" })],
  ])("leaves keys typed in %s alone", (_, make) => {
    const page = setup();
    dispose = page.dispose;
    const target = make();
    if (target.tagName === "DIV") target.setAttribute("data-prevent-autofocus", "");
    document.body.append(target);
    page.press("z", target.firstElementChild ?? target);
    expect(document.activeElement).not.toBe(page.editor);
  });

  it("does nothing while a dialog is open", () => {
    const page = setup({ dialog: true });
    dispose = page.dispose;
    page.press("z");
    page.press("PageDown");
    page.press("ArrowDown");
    expect(document.activeElement).not.toBe(page.editor);
    expect(page.mark).not.toHaveBeenCalled();
  });

  it("leaves printable keys alone while the terminal panel is open", () => {
    const page = setup({ terminal: true });
    dispose = page.dispose;
    page.press("z");
    expect(document.activeElement).not.toBe(page.editor);
  });

  // Every key that scrolls the list counts as the user scrolling it, wherever the focus is outside a
  // field; Space only where it neither presses a button nor starts typing in the prompt.
  const place = {
    body: () => document.body,
    button: () => document.body.appendChild(document.createElement("button")),
    input: () => document.body.appendChild(document.createElement("input")),
    terminal: () => Object.assign(document.body.appendChild(document.createElement("div")), { tabIndex: -1 }),
  };
  it.each([
    ...["PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown"].map(
      (key) => [key, {}, "body", false, true] as const,
    ),
    ["ArrowDown", {}, "button", false, true],
    ["PageDown", {}, "button", false, true],
    ["PageDown", {}, "body", true, true],
    ["ArrowUp", {}, "body", true, true],
    [" ", {}, "body", true, true],
    [" ", { shiftKey: true }, "body", true, true],
    [" ", {}, "body", false, false],
    [" ", {}, "button", true, false],
    ["ArrowUp", { ctrlKey: true }, "body", false, false],
    ["ArrowDown", { metaKey: true }, "body", false, false],
    ["ArrowDown", {}, "input", false, false],
    ["PageDown", {}, "terminal", true, false],
    ["ArrowLeft", {}, "body", false, false],
    ["Tab", {}, "body", false, false],
    ["p", { ctrlKey: true }, "body", false, false],
  ] as const)(
    "%j %j on the %s, terminal panel open %s: a scroll of the list %s",
    (key, init, where, terminal, scrolls) => {
      const page = setup({ terminal });
      dispose = page.dispose;
      const target = place[where]();
      if (where === "terminal") target.setAttribute("data-prevent-autofocus", "");
      page.press(key, target, init);
      expect(page.mark).toHaveBeenCalledTimes(scrolls ? 1 : 0);
    },
  );

  it("moves Space from the page body into the prompt instead of scrolling, and ignores shortcuts and named keys", () => {
    const page = setup();
    dispose = page.dispose;
    page.press("p", document.body, { ctrlKey: true });
    page.press("k", document.body, { metaKey: true });
    page.press("Unidentified");
    page.press("Tab");
    expect(document.activeElement).not.toBe(page.editor);
    page.press(" ");
    expect(document.activeElement).toBe(page.editor);
    expect(page.mark).not.toHaveBeenCalled();
  });
});
