import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createTurnBackfill } from "./turn-backfill";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// A backfill from turn 50 on a page without idle callbacks, whose frames the test runs itself; the
// user's gestures are noted at `gestureAt`.
function startBackfill(
  scroller: () => HTMLElement | undefined,
  gestureAt: () => number = () => -Infinity,
  prepare?: (from: number, to: number) => Promise<void>,
) {
  vi.useFakeTimers();
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestIdleCallback", undefined);
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
  const [turnStart, setTurnStart] = createSignal(50);
  const { backfill, dispose } = createRoot((dispose) => ({
    backfill: createTurnBackfill({ turnStart, setTurnStart, scroller, gestureAt, prepare }),
    dispose,
  }));
  const runFrames = () => {
    for (const run of frames.splice(0)) run(0);
  };
  return { frames, turnStart, backfill, dispose, runFrames };
}

describe("turn backfill without idle callbacks", () => {
  it("adds older turns only after a frame, one step per frame, down to the first turn", async () => {
    const { turnStart, backfill, dispose, runFrames } = startBackfill(() => undefined);
    backfill.schedule();
    const nextFrame = async () => {
      runFrames();
      await vi.advanceTimersByTimeAsync(0);
    };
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
    const { frames, turnStart, backfill, dispose, runFrames } = startBackfill(() => undefined);
    vi.stubGlobal("cancelAnimationFrame", (id: number) => (frames[id - 1] = () => undefined));
    backfill.schedule();
    backfill.cancel();
    runFrames();
    dispose();
    await vi.advanceTimersByTimeAsync(100);
    expect(turnStart()).toBe(50);
  });
});

describe("turn backfill with each step's Markdown converted first", () => {
  // Conversions that the test ends itself, named by the turns they cover ("30-50").
  function conversions() {
    const asked: string[] = [];
    const enders = new Map<string, (converted: boolean) => void>();
    const prepare = (from: number, to: number) =>
      new Promise<void>((resolve, reject) => {
        asked.push(`${from}-${to}`);
        enders.set(`${from}-${to}`, (converted) => (converted ? resolve() : reject(new Error("not converted"))));
      });
    return { asked, prepare, end: (turns: string, converted = true) => enders.get(turns)!(converted) };
  }

  it("builds a step's turns once they are converted, converting the next step's while one is drawn", async () => {
    const converting = conversions();
    const { turnStart, backfill, dispose, runFrames } = startBackfill(() => undefined, undefined, converting.prepare);
    const nextFrame = async () => {
      runFrames();
      await vi.advanceTimersByTimeAsync(0);
    };
    backfill.schedule();
    await nextFrame();
    expect([turnStart(), converting.asked]).toEqual([50, ["30-50"]]);
    await nextFrame();
    expect(turnStart()).toBe(50);
    // Converted: the step follows after a frame.
    converting.end("30-50");
    await vi.advanceTimersByTimeAsync(0);
    expect(turnStart()).toBe(50);
    await nextFrame();
    expect([turnStart(), converting.asked]).toEqual([30, ["30-50", "10-30"]]);
    // Converted before the next frame: no frame is lost waiting.
    converting.end("10-30");
    await nextFrame();
    expect([turnStart(), converting.asked]).toEqual([10, ["30-50", "10-30", "0-10"]]);
    // A conversion that failed holds nothing back: those turns convert as they are drawn.
    converting.end("0-10", false);
    await nextFrame();
    expect(turnStart()).toBe(0);
    await nextFrame();
    expect(converting.asked).toHaveLength(3);
    dispose();
  });

  it("starts no step when a conversion ends after the backfill was cancelled, and converts again when scheduled", async () => {
    const converting = conversions();
    const { frames, turnStart, backfill, dispose, runFrames } = startBackfill(
      () => undefined,
      undefined,
      converting.prepare,
    );
    backfill.schedule();
    runFrames();
    await vi.advanceTimersByTimeAsync(0);
    backfill.cancel();
    converting.end("30-50");
    await vi.advanceTimersByTimeAsync(100);
    expect(frames).toHaveLength(0);
    expect(turnStart()).toBe(50);
    backfill.schedule();
    runFrames();
    await vi.advanceTimersByTimeAsync(0);
    expect([turnStart(), converting.asked]).toEqual([50, ["30-50", "30-50"]]);
    dispose();
  });
});

describe("turn backfill and scrolling", () => {
  // A list 2,000 px high, 600 px of it in view, 400 px above its bottom; the test sends its scroll
  // events as the page would at the start of a frame, a gesture of the user just before those the
  // user makes.
  function makeList() {
    const element = document.createElement("div");
    let height = 2000;
    let gestureAt = -Infinity;
    Object.defineProperty(element, "scrollHeight", { get: () => height });
    Object.defineProperty(element, "clientHeight", { get: () => 600 });
    element.scrollTop = 1000;
    return {
      element,
      gestureAt: () => gestureAt,
      scroll([by, grown, byUser]: readonly [number, number, boolean]) {
        if (byUser) gestureAt = Date.now();
        height += grown;
        element.scrollTop += by;
        element.dispatchEvent(new Event("scroll"));
      },
    };
  }

  const up = [-120, 0, true] as const;
  const toBottom = [400, 0, false] as const;
  const turnsAdded = [300, 300, false] as const;
  // A layout while the list's turns are replaced puts it at its top; the frame puts it back.
  const laidOutAtTop = [-1000, 0, false] as const;
  const backAtFoot = [1000, 0, false] as const;
  // A gesture of the user that turns out to scroll nothing but the page's own move.
  const toBottomAfterWheel = [400, 0, true] as const;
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
    ["nor does it right after a gesture of the user", [toBottomAfterWheel], 100, [30, 10, 0]],
    [
      "a move to the top and back by layouts, with no gesture of the user, does not",
      [laidOutAtTop, backAtFoot],
      100,
      [30, 10, 0],
    ],
  ])("%s", async (_, scrolls, gap, expected) => {
    const list = makeList();
    const { turnStart, backfill, dispose, runFrames } = startBackfill(() => list.element, list.gestureAt);
    backfill.schedule();
    const seen: number[] = [];
    for (let index = 0; index < expected.length; index++) {
      if (scrolls[index]) list.scroll(scrolls[index]);
      runFrames();
      await vi.advanceTimersByTimeAsync(0);
      seen.push(turnStart());
      await vi.advanceTimersByTimeAsync(gap);
    }
    expect(seen).toEqual(expected);
    dispose();
  });

  it("keeps a scroll made in the frame of a step's correction", async () => {
    const list = makeList();
    const { turnStart, backfill, dispose, runFrames } = startBackfill(() => list.element);
    backfill.schedule();
    runFrames();
    await vi.advanceTimersByTimeAsync(0);
    expect(turnStart()).toBe(30);
    // The step's turns are 900 px high; the user scrolls up 120 px before the correction runs.
    list.scroll([-120, 900, true]);
    runFrames();
    expect(list.element.scrollTop).toBe(1000 - 120 + 900);
    dispose();
  });
});
