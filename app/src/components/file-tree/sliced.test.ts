import { createRoot, createSignal } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { createSliced } from "./sliced";

// Counts to `input`, pausing after every step; a step takes `cost` ms of busy time.
function* count(input: { to: number; cost: number }) {
  let total = 0;
  for (let index = 0; index < input.to; index++) {
    const until = performance.now() + input.cost;
    while (performance.now() < until);
    total++;
    yield;
  }
  return total;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("a value worked out in slices", () => {
  it("is there at once when the work fits in one slice", () => {
    // The clock stands still, so the run ends within its first slice however busy the machine is.
    const clock = vi.spyOn(performance, "now").mockReturnValue(1000);
    try {
      createRoot((dispose) => {
        const value = createSliced(() => ({ to: 3, cost: 0 }), count, -1);
        expect(value()).toBe(3);
        dispose();
      });
    } finally {
      clock.mockRestore();
    }
  });

  it("stays pending across slices and lets timers run between them", async () => {
    const [input] = createSignal({ to: 12, cost: 2 });
    let ticks = 0;
    const timer = setInterval(() => ticks++, 0);
    const { value, dispose } = createRoot((dispose) => ({ value: createSliced(input, count, -1), dispose }));
    expect(value()).toBe(-1);
    while (value() === -1) await settle();
    clearInterval(timer);
    expect(value()).toBe(12);
    expect(ticks).toBeGreaterThan(0);
    dispose();
  });

  it("keeps the last value while a newer input is worked out, and drops an older run", async () => {
    const [input, setInput] = createSignal({ to: 1, cost: 0 });
    const { value, dispose } = createRoot((dispose) => ({ value: createSliced(input, count, -1), dispose }));
    expect(value()).toBe(1);
    setInput({ to: 10, cost: 2 });
    expect(value()).toBe(1);
    setInput({ to: 8, cost: 2 });
    const seen: number[] = [];
    while (value() === 1) await settle();
    seen.push(value());
    for (let turn = 0; turn < 20; turn++) await settle();
    seen.push(value());
    expect(seen).toEqual([8, 8]);
    dispose();
  });

  it("stops working once its owner is gone", async () => {
    const [input] = createSignal({ to: 50, cost: 2 });
    let steps = 0;
    const counted = function* (value: { to: number; cost: number }) {
      for (const _ of count(value)) {
        steps++;
        yield;
      }
      return steps;
    };
    const dispose = createRoot((dispose) => (createSliced(input, counted, -1), dispose));
    dispose();
    const before = steps;
    for (let turn = 0; turn < 10; turn++) await settle();
    expect(before).toBeLessThan(50);
    expect(steps).toBe(before);
  });
});
