import { describe, expect, it } from "vitest";
import { createOutputPump, cutPoint } from "./output-pump";

// A pump on a hand-run clock and hand-run tasks: each write costs `perUnitMs` per code unit of
// parsing, and `slice()` runs the task the pump asked for.
function harness({ perUnitMs = 0, budgetMs = 24 } = {}) {
  let clock = 0;
  let pending: (() => void) | undefined;
  const writes: string[] = [];
  const slices: string[][] = [];
  const pump = createOutputPump(
    (data) => {
      writes.push(data);
      slices[slices.length - 1]?.push(data);
      clock += data.length * perUnitMs;
    },
    {
      budgetMs,
      now: () => clock,
      requestRun: (run) => {
        pending = run;
        return () => {
          if (pending === run) pending = undefined;
        };
      },
    },
  );
  return {
    pump,
    writes,
    slices,
    scheduled: () => pending !== undefined,
    slice() {
      const run = pending;
      pending = undefined;
      slices.push([]);
      run?.();
      return slices[slices.length - 1];
    },
    runAll(limit = 10_000) {
      for (let i = 0; i < limit && pending; i++) this.slice();
    },
  };
}

describe("terminal output pump", () => {
  it.each([
    { name: "pieces that arrived between two slices go out as one write", pieces: ["a", "b", "c"], slice: ["abc"] },
    {
      name: "many socket messages of a fast program become one write",
      pieces: Array.from({ length: 500 }, (_, i) => `${i}\r\n`),
      slice: [Array.from({ length: 500 }, (_, i) => `${i}\r\n`).join("")],
    },
    { name: "an empty message writes nothing", pieces: [""], slice: [] },
  ])("$name", ({ pieces, slice }) => {
    const h = harness();
    for (const piece of pieces) h.pump.push(piece);
    expect(h.writes).toEqual([]);
    expect(h.slice()).toEqual(slice);
    expect(h.scheduled()).toBe(false);
  });

  it("spends at most its budget per slice, sized by the speed it measured, and keeps the order", () => {
    // 1,000 code units per millisecond: a 24 ms budget parses about 24,000 per slice.
    const h = harness({ perUnitMs: 0.001, budgetMs: 24 });
    const text = Array.from({ length: 40_000 }, (_, i) => `${i}\n`).join("");
    h.pump.push(text.slice(0, 100_000));
    h.pump.push(text.slice(100_000));
    h.runAll();
    expect(h.writes.join("")).toBe(text);
    // The first slice is a guess; after it, each slice's writes fit the budget…
    for (const slice of h.slices.slice(1))
      expect(slice.reduce((sum, data) => sum + data.length, 0)).toBeLessThanOrEqual(24_000);
    // …and nearly fill it: one slice of 64 KiB, then about 24,000 each.
    const expected = 1 + Math.ceil((text.length - 64 * 1024) / 24_000);
    expect(h.slices.length).toBeGreaterThanOrEqual(expected);
    expect(h.slices.length).toBeLessThanOrEqual(expected + 2);
  });

  it("never splits a surrogate pair between two writes", () => {
    const h = harness({ perUnitMs: 0.01, budgetMs: 1 });
    const text = "😀".repeat(50_000);
    h.pump.push(text);
    h.runAll();
    expect(h.writes.length).toBeGreaterThan(1);
    for (const data of h.writes) {
      expect(data.charCodeAt(0)).not.toBe(0xde00);
      expect(data.charCodeAt(data.length - 1)).not.toBe(0xd83d);
    }
    expect(h.writes.join("")).toBe(text);
  });

  it("drains what is queued in one write before a screen is saved, and writes nothing after disposal", () => {
    const h = harness();
    h.pump.push("one");
    h.pump.push("two");
    h.pump.drain();
    expect(h.writes).toEqual(["onetwo"]);
    h.slice();
    expect(h.writes).toEqual(["onetwo"]);
    h.pump.push("three");
    h.pump.dispose();
    expect(h.scheduled()).toBe(false);
    h.pump.push("four");
    h.runAll();
    expect(h.writes).toEqual(["onetwo"]);
  });

  it.each([
    { text: "abcd", length: 2, cut: 2 },
    { text: "abcd", length: 9, cut: 4 },
    { text: "a😀b", length: 2, cut: 1 },
    { text: "a😀b", length: 3, cut: 3 },
  ])("cuts $text at $length after $cut code units", ({ text, length, cut }) => {
    expect(cutPoint(text, length)).toBe(cut);
  });
});
