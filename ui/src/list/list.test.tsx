import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { List } from "./list";

const fruits = ["apple", "banana", "cherry", "date"];

async function mount(props: Partial<Parameters<typeof List<string>>[0]> = {}) {
  const onSelect = vi.fn();
  const view = render(() => (
    <List items={fruits} key={(item: string) => item} search onSelect={onSelect} {...props}>
      {(item: string) => <span>{item}</span>}
    </List>
  ));
  await settle();
  const input = view.container.querySelector<HTMLInputElement>('[data-slot="list-search-input"]')!;
  const active = () => view.container.querySelector('[data-slot="list-item"][data-active]')?.getAttribute("data-key");
  const press = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(input, { key, ...init });
  return { view, input, active, press, onSelect };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("List keyboard handling", () => {
  afterEach(cleanup);

  it.each([
    ["ArrowDown", {}, "banana"],
    ["ArrowUp", {}, "date"],
    ["End", {}, "date"],
    ["Home", {}, "apple"],
    ["Tab", {}, "banana"],
    ["Tab", { shiftKey: true }, "apple"],
    ["n", { ctrlKey: true }, "banana"],
    ["p", { ctrlKey: true }, "date"],
    ["k", { ctrlKey: true }, "apple"],
    ["ArrowDown", { altKey: true }, "apple"],
    ["ArrowDown", { metaKey: true }, "apple"],
  ] as const)("%s %j from the first row makes %s active", async (key, init, expected) => {
    const { active, press } = await mount();
    expect(active()).toBe("apple");
    press(key, init);
    expect(active()).toBe(expected);
  });

  // WebKitGTK sends Shift+Tab with the key "Unidentified" and the code "Tab".
  it("Shift+Tab as WebKitGTK sends it moves back a row", async () => {
    const { active, press } = await mount();
    press("ArrowDown");
    press("ArrowDown");
    press("Unidentified", { code: "Tab", shiftKey: true });
    expect(active()).toBe("banana");
  });

  it("wraps with Ctrl+N on the last row, but Tab stops there", async () => {
    const { active, press } = await mount();
    press("End");
    press("Tab");
    expect(active()).toBe("date");
    press("n", { ctrlKey: true });
    expect(active()).toBe("apple");
  });

  it("Enter selects the active row, unless an input method is composing", async () => {
    const { press, onSelect } = await mount();
    press("ArrowDown");
    press("Enter", { isComposing: true });
    expect(onSelect).not.toHaveBeenCalled();
    press("Enter");
    expect(onSelect).toHaveBeenCalledWith("banana", 1);
  });

  it("leaves Escape to the surrounding screen", async () => {
    const onKeyEvent = vi.fn();
    const { press } = await mount({ onKeyEvent });
    const event = press("Escape");
    expect(event).toBe(true);
    expect(onKeyEvent).not.toHaveBeenCalled();
  });

  it("filters strings fuzzily, restarts at the first result and explains an empty result", async () => {
    const { view, input, active } = await mount();
    fireEvent.input(input, { target: { value: "cher" } });
    await settle();
    const rows = [...view.container.querySelectorAll('[data-slot="list-item"]')].map((row) =>
      row.getAttribute("data-key"),
    );
    expect(rows).toEqual(["cherry"]);
    expect(active()).toBe("cherry");
    fireEvent.input(input, { target: { value: "zzz" } });
    await settle();
    expect(view.container.querySelector('[data-slot="list-message"]')?.textContent).toBe('No results for "zzz"');
  });

  it("marks the current row and starts there", async () => {
    const { view, active } = await mount({ current: "cherry" });
    expect(active()).toBe("cherry");
    expect(view.container.querySelector("[data-selected]")?.getAttribute("data-key")).toBe("cherry");
  });
});

describe("Enter while the typed text's rows are still coming", () => {
  afterEach(cleanup);

  // Items fetched per text, answered only when the test says so.
  async function mountSlow() {
    const answers = new Map<string, () => void>();
    const items = (text: string) => new Promise<string[]>((resolve) => answers.set(text, () => resolve(fruits)));
    const answer = async (text: string) => {
      answers.get(text)!();
      await settle();
    };
    const view = await mount({ items });
    await answer("");
    const type = (text: string) => fireEvent.input(view.input, { target: { value: text } });
    return { ...view, answer, type };
  }

  it.each([
    // The rows for "a" are shown (apple first and active) while those for "ban" load.
    ["acts on the first row for the typed text once it arrives", [], "banana"],
    ["is dropped when more is typed before the rows arrive", ["bana"], undefined],
  ] as const)("%s", async (_, more, chosen) => {
    const { active, press, onSelect, answer, type } = await mountSlow();
    type("a");
    await answer("a");
    expect(active()).toBe("apple");
    type("ban");
    await settle();
    press("Enter");
    expect(onSelect).not.toHaveBeenCalled();
    for (const text of more) type(text);
    await answer("ban");
    for (const text of more) await answer(text);
    if (chosen) expect(onSelect).toHaveBeenCalledExactlyOnceWith(chosen, 0);
    else expect(onSelect).not.toHaveBeenCalled();
  });

  it("Enter on rows that are up to date acts at once", async () => {
    const { press, onSelect, answer, type } = await mountSlow();
    type("ch");
    await answer("ch");
    press("Enter");
    expect(onSelect).toHaveBeenCalledExactlyOnceWith("cherry", 0);
  });
});
