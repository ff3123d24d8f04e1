import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { Tabs } from "@velmor/ui/src/controls";
import { batch, createSignal, For } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { createStripChoice } from "./file-tabs";

// A strip like the side panel's: the tab list's value follows the open tabs' active key, and the
// list's changes go through the strip's choice.
function renderStrip(initial: string[]) {
  const [keys, setKeys] = createSignal(initial);
  const [active, setActive] = createSignal(initial[0]);
  const chosen: string[] = [];
  const choice = createStripChoice((key) => {
    chosen.push(key);
    setActive(key);
  });
  const view = render(() => (
    <Tabs value={active()} onChange={choice.choose}>
      <div ref={choice.watch}>
        <Tabs.List>
          <For each={keys()}>{(key) => <Tabs.Trigger value={key}>{key}</Tabs.Trigger>}</For>
        </Tabs.List>
      </div>
    </Tabs>
  ));
  const trigger = (key: string) => view.container.querySelector<HTMLElement>(`[role="tab"][data-key="${key}"]`)!;
  // Opening adds the tab and makes it active in one update, as the open tabs' store does.
  const open = (key: string) =>
    batch(() => {
      setKeys([...keys(), key]);
      setActive(key);
    });
  return { active, chosen, trigger, open };
}

const press = (element: HTMLElement) => {
  fireEvent.pointerDown(element, { pointerType: "mouse", button: 0 });
  fireEvent.mouseDown(element, { button: 0 });
  fireEvent.pointerUp(element, { pointerType: "mouse", button: 0 });
  fireEvent.mouseUp(element, { button: 0 });
  fireEvent.click(element, { button: 0 });
};
const endOfTask = () => new Promise((resolve) => setTimeout(resolve));

describe("the file strip's choice of tab", () => {
  afterEach(cleanup);

  it("keeps a tab opened right after a press on the strip shown", async () => {
    const strip = renderStrip(["file://a.ts", "file://b.ts"]);
    press(strip.trigger("file://b.ts"));
    expect(strip.active()).toBe("file://b.ts");
    await endOfTask();
    // The list does not know the new tab yet and picks its first one by itself.
    strip.open("file://c.ts");
    await endOfTask();
    expect(strip.active()).toBe("file://c.ts");
    expect(strip.chosen).toEqual(["file://b.ts"]);
  });

  it("takes files whose names hold a double quote, a backslash or a percent sign", async () => {
    const keys = ["file://a.ts", 'file://say "hi".txt', "file://back\\slash.md", "file://100%22.txt"];
    const strip = renderStrip(keys.slice(0, 1));
    const byText = (key: string) =>
      [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((tab) => tab.textContent === key)!;
    for (const key of keys.slice(1)) {
      strip.open(key);
      await endOfTask();
      expect(strip.active()).toBe(key);
      expect(byText(key).getAttribute("aria-selected")).toBe("true");
    }
    for (const key of keys) {
      press(byText(key));
      await endOfTask();
      expect(strip.active()).toBe(key);
      expect(byText(key).getAttribute("aria-selected")).toBe("true");
    }
    expect(strip.chosen).toEqual(keys);
  });

  it("counts a press only for the tab pressed", async () => {
    const strip = renderStrip(["file://a.ts", "file://b.ts"]);
    // A tab opened while the press on another tab is being handled.
    strip.trigger("file://b.ts").addEventListener("click", () => strip.open("file://d.ts"));
    press(strip.trigger("file://b.ts"));
    await endOfTask();
    expect(strip.active()).toBe("file://d.ts");
    expect(strip.chosen).toEqual(["file://b.ts"]);
  });

  it("follows the keyboard along the strip", async () => {
    const strip = renderStrip(["file://a.ts", "file://b.ts"]);
    strip.trigger("file://a.ts").focus();
    fireEvent.keyDown(strip.trigger("file://a.ts"), { key: "ArrowRight" });
    await endOfTask();
    expect(strip.active()).toBe("file://b.ts");
  });
});
