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
    const stop = autoUpdate(
      { contextElement: anchor, getBoundingClientRect: () => anchor.getBoundingClientRect() },
      floating,
      update,
    );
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

  it("places a floating element whose content is closed only while it is open", async () => {
    const anchor = document.body.appendChild(document.createElement("button"));
    const floating = document.body.appendChild(document.createElement("div"));
    const content = floating.appendChild(document.createElement("div"));
    content.setAttribute("data-closed", "");
    const update = vi.fn();
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const stop = autoUpdate(anchor, floating, update);
    window.dispatchEvent(new Event("resize"));
    await settle();
    expect(update).not.toHaveBeenCalled();

    // Opened: placed at once and followed.
    content.removeAttribute("data-closed");
    await settle();
    expect(update).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("resize"));
    expect(update).toHaveBeenCalledTimes(2);

    // Closed again: no longer followed; opened again: placed again.
    content.setAttribute("data-closed", "");
    await settle();
    window.dispatchEvent(new Event("resize"));
    expect(update).toHaveBeenCalledTimes(2);
    content.removeAttribute("data-closed");
    await settle();
    expect(update).toHaveBeenCalledTimes(3);

    // Stopped: nothing follows it, open or not.
    stop();
    window.dispatchEvent(new Event("resize"));
    content.setAttribute("data-closed", "");
    content.removeAttribute("data-closed");
    await settle();
    expect(update).toHaveBeenCalledTimes(3);
  });
});
