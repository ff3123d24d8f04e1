// When a server row cuts its name or version: measured at first, at window resizes and at size changes.
import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createCutWatch, isCut } from "./truncation";

function box(scrollWidth: number, clientWidth: number) {
  const element = document.createElement("span");
  Object.defineProperty(element, "scrollWidth", { get: () => scrollWidth, configurable: true });
  Object.defineProperty(element, "clientWidth", { get: () => clientWidth, configurable: true });
  return element;
}

function resize(element: HTMLElement, scrollWidth: number, clientWidth: number) {
  Object.defineProperty(element, "scrollWidth", { get: () => scrollWidth, configurable: true });
  Object.defineProperty(element, "clientWidth", { get: () => clientWidth, configurable: true });
}

describe("isCut", () => {
  it.each([
    [120, 120, false],
    [80, 120, false],
    [121, 120, true],
    [0, 0, false],
  ])("text %i wide in a box %i wide: %s", (scroll, client, cut) => expect(isCut(box(scroll, client))).toBe(cut));

  it("reads a missing element as not cut", () => expect(isCut(undefined)).toBe(false));
});

describe("createCutWatch", () => {
  it("follows the window's size and any of its elements", async () => {
    const name = box(100, 120);
    const version = box(0, 0);
    let cut!: () => boolean;
    const dispose = createRoot((dispose) => {
      cut = createCutWatch(() => [name, version]);
      return dispose;
    });
    await Promise.resolve();
    expect(cut()).toBe(false);

    resize(name, 100, 60);
    window.dispatchEvent(new Event("resize"));
    expect(cut()).toBe(true);

    resize(name, 100, 120);
    resize(version, 40, 20);
    window.dispatchEvent(new Event("resize"));
    expect(cut()).toBe(true);

    resize(version, 20, 20);
    window.dispatchEvent(new Event("resize"));
    expect(cut()).toBe(false);

    dispose();
    resize(name, 100, 10);
    window.dispatchEvent(new Event("resize"));
    expect(cut()).toBe(false);
  });
});
