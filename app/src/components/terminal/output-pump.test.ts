import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createOutputPump } from "./output-pump";

describe("terminal output pump", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("writes everything in order, joining small pieces and cutting large ones", async () => {
    const writes: string[] = [];
    const pump = createOutputPump((data) => writes.push(data));
    pump.push("a");
    pump.push("b");
    pump.push("x".repeat(70 * 1024));
    pump.push("c");
    await vi.runAllTimersAsync();
    expect(writes.join("")).toBe(`ab${"x".repeat(70 * 1024)}c`);
    expect(writes[0].startsWith("ab")).toBe(true);
    expect(Math.max(...writes.map((w) => w.length))).toBeLessThanOrEqual(32 * 1024);
  });

  it("yields to the page when a slice of time is used up, and goes on in the next task", async () => {
    let clock = 0;
    const writes: string[] = [];
    const pump = createOutputPump((data) => {
      writes.push(data);
      clock += 10; // each write costs 10 ms of parsing
    }, () => clock);
    for (let i = 0; i < 4; i++) pump.push("y".repeat(32 * 1024));
    await vi.advanceTimersByTimeAsync(0);
    expect(writes.length).toBe(2);
    await vi.runAllTimersAsync();
    expect(writes.length).toBe(4);
  });

  it("drains what is queued at once before a screen is saved, and writes nothing after disposal", async () => {
    const writes: string[] = [];
    const pump = createOutputPump((data) => writes.push(data));
    pump.push("one");
    pump.drain();
    expect(writes).toEqual(["one"]);
    pump.push("two");
    pump.dispose();
    await vi.runAllTimersAsync();
    expect(writes).toEqual(["one"]);
  });
});
