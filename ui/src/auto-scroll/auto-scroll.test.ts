import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAutoScroll } from "./auto-scroll";

// A scroll area whose sizes the test sets; jsdom lays nothing out.
function makeScroller(size: { height: number; client: number; top: number }) {
  const element = document.createElement("div");
  Object.defineProperty(element, "scrollHeight", { get: () => size.height });
  Object.defineProperty(element, "clientHeight", { get: () => size.client });
  Object.defineProperty(element, "scrollTop", {
    get: () => size.top,
    set: (value: number) => (size.top = Math.min(value, size.height - size.client)),
  });
  document.body.append(element);
  return element;
}

let resize: (() => void) | undefined;
const observed = new Set<Element>();
beforeEach(() => {
  observed.clear();
  vi.useFakeTimers();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: () => void) {
        resize = callback;
      }
      observe(element: Element) {
        observed.add(element);
      }
      disconnect() {
        observed.clear();
      }
    },
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

function setup(working = true, top = 0) {
  const size = { height: 2000, client: 500, top };
  const element = makeScroller(size);
  const content = document.createElement("div");
  element.append(content);
  const interacted = vi.fn();
  const [isWorking, setWorking] = createSignal(working);
  const scroll = createRoot(() => createAutoScroll({ working: isWorking, onUserInteracted: interacted }));
  scroll.scrollRef(element);
  scroll.contentRef(content);
  return { scroll, element, content, size, interacted, setWorking };
}

const wheel = (target: Element, deltaY: number) =>
  target.dispatchEvent(new WheelEvent("wheel", { deltaY, bubbles: true }));

describe("telling the user's scrolling from ours", () => {
  it.each([
    ["an upward wheel on the list", (s: ReturnType<typeof setup>) => wheel(s.element, -40), true],
    ["a downward wheel", (s: ReturnType<typeof setup>) => wheel(s.element, 40), false],
    [
      "an upward wheel inside a nested scroll area",
      (s: ReturnType<typeof setup>) => {
        const nested = document.createElement("pre");
        nested.setAttribute("data-scrollable", "");
        s.content.append(nested);
        wheel(nested, -40);
      },
      false,
    ],
    ["a scroll event far from the bottom", (s: ReturnType<typeof setup>) => s.scroll.handleScroll(), true],
    [
      "a scroll event within 10 px of the bottom",
      (s: ReturnType<typeof setup>) => {
        s.size.top = 1492;
        s.scroll.handleScroll();
      },
      false,
    ],
    [
      "a scroll event caused by our own jump to the bottom",
      (s: ReturnType<typeof setup>) => {
        s.scroll.forceScrollToBottom();
        s.size.top -= 1; // layout moved it a pixel before the event arrived
        s.scroll.handleScroll();
      },
      false,
    ],
    [
      "the same position once our mark has expired",
      (s: ReturnType<typeof setup>) => {
        s.scroll.forceScrollToBottom();
        s.size.top = 1200;
        vi.advanceTimersByTime(300);
        s.scroll.handleScroll();
      },
      true,
    ],
    ["a click while working", (s: ReturnType<typeof setup>) => s.scroll.handleInteraction(), true],
    [
      "a click after the settling time",
      (s: ReturnType<typeof setup>) => {
        s.setWorking(false);
        vi.advanceTimersByTime(301);
        s.scroll.handleInteraction();
      },
      false,
    ],
    [
      "a click within the settling time",
      (s: ReturnType<typeof setup>) => {
        s.setWorking(false);
        vi.advanceTimersByTime(200);
        s.scroll.handleInteraction();
      },
      true,
    ],
  ])("%s: user scrolled = %s", (_name, act, expected) => {
    const state = setup(true, 0);
    state.size.top = 300;
    act(state);
    expect(state.scroll.userScrolled()).toBe(expected);
    expect(state.interacted).toHaveBeenCalledTimes(expected ? 1 : 0);
  });

  it("does not stop following when the list cannot scroll", () => {
    const state = setup();
    state.size.height = 500;
    wheel(state.element, -40);
    expect(state.scroll.userScrolled()).toBe(false);
  });
});

describe("following the bottom", () => {
  it("follows growth while working and stays put once the user scrolled, until resumed", () => {
    const state = setup(true, 1500);
    state.size.height = 2600;
    resize!();
    expect(state.size.top).toBe(2100);
    state.size.top = 800;
    wheel(state.element, -40);
    state.size.height = 3000;
    resize!();
    state.scroll.scrollToBottom();
    expect(state.size.top).toBe(800);
    expect(state.element.style.getPropertyValue("overflow-anchor")).toBe("auto");
    state.scroll.resume();
    expect([state.size.top, state.scroll.userScrolled()]).toEqual([2500, false]);
    expect(state.element.style.getPropertyValue("overflow-anchor")).toBe("none");
  });

  it("keeps the bottom in view when the view itself gets smaller, unless the user scrolled away", () => {
    const state = setup(true, 1500);
    expect(observed).toEqual(new Set([state.element, state.content]));
    state.size.client = 300; // a panel opened under the list
    resize!();
    expect(state.size.top).toBe(1700);
    state.size.top = 800;
    wheel(state.element, -40);
    state.size.client = 200;
    resize!();
    expect(state.size.top).toBe(800);
  });

  it("does not follow growth when idle, but a forced scroll still goes to the bottom", () => {
    const state = setup(false, 100);
    state.size.height = 2600;
    resize!();
    expect(state.size.top).toBe(100);
    state.scroll.forceScrollToBottom();
    expect(state.size.top).toBe(2100);
  });

  it("jumps to the bottom when work starts, unless the user scrolled away", () => {
    const state = setup(false, 100);
    state.setWorking(true);
    expect(state.size.top).toBe(1500);
    state.setWorking(false);
    state.size.top = 100;
    state.scroll.pause();
    state.setWorking(true);
    expect(state.size.top).toBe(100);
  });
});
