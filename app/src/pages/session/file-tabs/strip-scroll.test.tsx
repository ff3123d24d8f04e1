import { cleanup, render } from "@solidjs/testing-library";
import { batch, createSignal, For } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { createStripScroll } from "./file-tabs";

// The page has no layout here: the strip is 250 px wide and each tab 100 px, as a real strip would
// measure them. The context tab comes first, as in the side panel.
const tabWidth = 100;
const stripWidth = 250;
const contextTab = "context";

function renderStrip(initial: string[]) {
  const [tabs, setTabs] = createSignal(initial);
  const [element, setElement] = createSignal<HTMLElement>();
  const reads = { count: 0 };
  const scrolls: ScrollToOptions[] = [];
  const measured = (node: HTMLElement) => {
    Object.defineProperty(node, "scrollWidth", {
      get: () => {
        reads.count++;
        return node.children.length * tabWidth;
      },
    });
    Object.defineProperty(node, "clientWidth", { get: () => stripWidth });
    node.scrollTo = ((options: ScrollToOptions) => scrolls.push(options)) as typeof node.scrollTo;
    setElement(node);
  };
  render(() => {
    // Whether the context tab is open, read from the tab list as the side panel reads it.
    createStripScroll(element, () => tabs().includes(contextTab));
    return (
      <div ref={measured}>
        <For each={tabs()}>{(tab) => <span data-tab={tab}>{tab}</span>}</For>
      </div>
    );
  });
  return { tabs, setTabs, reads, scrolls };
}

const nextFrames = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

describe("the file strip's scrolling as tabs come and go", () => {
  afterEach(cleanup);

  const cases: { name: string; from: string[]; to: string[]; scroll?: ScrollToOptions }[] = [
    {
      name: "a tab opened past the strip's end scrolls to the end",
      from: ["a.ts", "b.ts"],
      to: ["a.ts", "b.ts", "c.ts"],
      scroll: { left: 300, behavior: "smooth" },
    },
    { name: "a tab that still fits leaves the strip", from: ["a.ts"], to: ["a.ts", "b.ts"] },
    {
      name: "the context tab opened scrolls to the start",
      from: ["a.ts", "b.ts"],
      to: [contextTab, "a.ts", "b.ts"],
      scroll: { left: 0, behavior: "smooth" },
    },
    { name: "a tab closed leaves the strip", from: ["a.ts", "b.ts", "c.ts"], to: ["a.ts", "b.ts"] },
  ];

  for (const { name, from, to, scroll } of cases) {
    it(name, async () => {
      const strip = renderStrip(from);
      await nextFrames();
      strip.reads.count = 0;
      batch(() => strip.setTabs(to));
      // The strip is measured with the frame, not in the middle of the change that opened the tab.
      expect(strip.reads.count).toBe(0);
      await nextFrames();
      expect(strip.scrolls).toEqual(scroll ? [scroll] : []);
    });
  }
});
