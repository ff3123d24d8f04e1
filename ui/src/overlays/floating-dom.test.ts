import { autoUpdate as libraryAutoUpdate } from "@floating-ui/dom";
import { afterEach, describe, expect, it, vi } from "vitest";

import { autoUpdate } from "./floating-dom";

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/** An anchor and a positioner as Solid builds them: cloned from a template, not yet inserted. */
function unplaced() {
  const template = document.createElement("template");
  template.innerHTML = `<div data-slot="panel"><div data-slot="header"><div data-slot="anchor"></div></div></div>`;
  const panel = template.content.firstElementChild!.cloneNode(true) as HTMLElement;
  const floating = document.createElement("div");
  template.content.appendChild(floating);
  return { panel, anchor: panel.querySelector<HTMLElement>('[data-slot="anchor"]')!, floating };
}

afterEach(() => {
  document.body.replaceChildren();
});

describe("autoUpdate", () => {
  it("tracks placed elements at once", () => {
    const anchor = document.body.appendChild(document.createElement("button"));
    const floating = document.body.appendChild(document.createElement("div"));
    const update = vi.fn();
    const stop = autoUpdate(anchor, floating, update);
    expect(update).toHaveBeenCalledTimes(1);
    stop();
  });

  it("waits for elements still in a template's document, where the library itself throws", async () => {
    const { panel, anchor, floating } = unplaced();
    expect(() => libraryAutoUpdate(anchor, floating, () => {})).toThrow();

    const update = vi.fn();
    const stop = autoUpdate({ contextElement: anchor, getBoundingClientRect: () => anchor.getBoundingClientRect() }, floating, update);
    await frame();
    expect(update).not.toHaveBeenCalled();

    document.body.append(panel, floating);
    await frame();
    await frame();
    expect(update).toHaveBeenCalledTimes(1);
    stop();
  });

  it("stops waiting when cleaned up before the elements are placed", async () => {
    const { panel, anchor, floating } = unplaced();
    const update = vi.fn();
    autoUpdate(anchor, floating, update)();
    document.body.append(panel, floating);
    await frame();
    await frame();
    expect(update).not.toHaveBeenCalled();
  });
});
