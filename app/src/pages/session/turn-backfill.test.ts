import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createTurnBackfill } from "./turn-backfill";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("turn backfill without idle callbacks", () => {
  it("adds older turns only after a frame, one step per frame, down to the first turn", async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestIdleCallback", undefined);
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const nextFrame = async () => {
      const due = frames.splice(0);
      for (const run of due) run(0);
      await vi.advanceTimersByTimeAsync(0);
    };

    const [turnStart, setTurnStart] = createSignal(50);
    const dispose = createRoot((dispose) => {
      createTurnBackfill({ turnStart, setTurnStart, scroller: () => undefined }).schedule();
      return dispose;
    });
    await vi.advanceTimersByTimeAsync(100);
    expect(turnStart()).toBe(50);
    const seen: number[] = [];
    for (let frame = 0; frame < 4; frame++) {
      await nextFrame();
      seen.push(turnStart());
    }
    expect(seen).toEqual([30, 10, 0, 0]);
    dispose();
  });

  it("runs no step once cancelled", async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestIdleCallback", undefined);
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => (frames[id - 1] = () => undefined));
    const [turnStart, setTurnStart] = createSignal(50);
    createRoot((dispose) => {
      const backfill = createTurnBackfill({ turnStart, setTurnStart, scroller: () => undefined });
      backfill.schedule();
      backfill.cancel();
      for (const run of frames.splice(0)) run(0);
      dispose();
    });
    await vi.advanceTimersByTimeAsync(100);
    expect(turnStart()).toBe(50);
  });
});

describe("turn backfill and scrolling", () => {
  // A list 2,000 px high, 600 px of it in view, 400 px above its bottom; the test sends its scroll
  // events as the page would at the start of a frame.
  function makeList() {
    const element = document.createElement("div");
    let height = 2000;
    Object.defineProperty(element, "scrollHeight", { get: () => height });
    Object.defineProperty(element, "clientHeight", { get: () => 600 });
    element.scrollTop = 1000;
    return {
      element,
      scroll([by, grown]: readonly [number, number]) {
        height += grown;
        element.scrollTop += by;
        element.dispatchEvent(new Event("scroll"));
      },
    };
  }

  const up = [-120, 0] as const;
  const toBottom = [400, 0] as const;
  const turnsAdded = [300, 300] as const;
  // Per frame, the scroll made before it (or none), and the ms to the next frame.
  it.each([
    [
      "a scroll by the user holds the steps until the list has been still three frames",
      [up],
      100,
      [50, 50, 50, 50, 30, 10],
    ],
    ["the quiet time counts too, with fast frames", [up], 40, [50, 50, 50, 50, 50, 50, 30]],
    [
      "a scroll at every frame, with frames slower than the quiet time, holds the steps while it lasts",
      [up, up, up, up],
      300,
      [50, 50, 50, 50, 50, 50, 50, 30],
    ],
    ["a scroll that keeps the distance from the bottom (turns added above) does not", [turnsAdded], 100, [30, 10, 0]],
    ["the page's jump to the bottom does not", [toBottom], 100, [30, 10, 0]],
  ])("%s", async (_, scrolls, gap, expected) => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestIdleCallback", undefined);
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);

    const list = makeList();
    const [turnStart, setTurnStart] = createSignal(50);
    const dispose = createRoot((dispose) => {
      createTurnBackfill({ turnStart, setTurnStart, scroller: () => list.element }).schedule();
      return dispose;
    });
    const seen: number[] = [];
    for (let index = 0; index < expected.length; index++) {
      if (scrolls[index]) list.scroll(scrolls[index]);
      for (const run of frames.splice(0)) run(0);
      await vi.advanceTimersByTimeAsync(0);
      seen.push(turnStart());
      await vi.advanceTimersByTimeAsync(gap);
    }
    expect(seen).toEqual(expected);
    dispose();
  });

  it("keeps a scroll made in the frame of a step's correction", async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestIdleCallback", undefined);
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);

    const list = makeList();
    const [turnStart, setTurnStart] = createSignal(50);
    const dispose = createRoot((dispose) => {
      createTurnBackfill({ turnStart, setTurnStart, scroller: () => list.element }).schedule();
      return dispose;
    });
    for (const run of frames.splice(0)) run(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(turnStart()).toBe(30);
    // The step's turns are 900 px high; the user scrolls up 120 px before the correction runs.
    list.scroll([-120, 900]);
    for (const run of frames.splice(0)) run(0);
    expect(list.element.scrollTop).toBe(1000 - 120 + 900);
    dispose();
  });
});
