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
