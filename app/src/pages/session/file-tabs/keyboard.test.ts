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

  it.each([
    ["a dialog is open", { dialog: true }],
    ["the terminal panel is open", { terminal: true }],
  ])("does nothing while %s", (_, state) => {
    const page = setup(state);
    dispose = page.dispose;
    page.press("z");
    page.press("PageDown");
    expect(document.activeElement).not.toBe(page.editor);
    expect(page.mark).not.toHaveBeenCalled();
  });

  it("records paging keys as scrolling and ignores shortcuts and named keys", () => {
    const page = setup();
    dispose = page.dispose;
    for (const key of ["PageUp", "PageDown", "Home", "End"]) page.press(key);
    expect(page.mark).toHaveBeenCalledTimes(4);
    page.press("p", document.body, { ctrlKey: true });
    page.press("k", document.body, { metaKey: true });
    page.press("Unidentified");
    page.press("Tab");
    expect(document.activeElement).not.toBe(page.editor);
  });
});
