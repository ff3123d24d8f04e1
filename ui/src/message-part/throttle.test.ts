import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createThrottledValue } from "./throttle";

describe("createThrottledValue", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  function setup() {
    return createRoot((dispose) => {
      const [source, setSource] = createSignal("a");
      const value = createThrottledValue(source);
      return { value, setSource, dispose };
    });
  }

  it("starts with the source and holds changes inside the first 100 ms", () => {
    const { value, setSource, dispose } = setup();
    expect(value()).toBe("a");
    vi.advanceTimersByTime(40);
    setSource("ab");
    expect(value()).toBe("a");
    vi.advanceTimersByTime(59);
    expect(value()).toBe("a");
    vi.advanceTimersByTime(1);
    expect(value()).toBe("ab");
    dispose();
  });

  it("passes a change at once when 100 ms have gone by since the last emission", () => {
    const { value, setSource, dispose } = setup();
    vi.advanceTimersByTime(150);
    setSource("ab");
    expect(value()).toBe("ab");
    dispose();
  });

  it("shows at most ten values a second of a 100-per-second stream, and always the last", () => {
    const { value, setSource, dispose } = setup();
    const seen: string[] = [];
    let text = "a";
    createRoot(() => {
      let previous = value();
      setInterval(() => {
        if (value() !== previous) seen.push((previous = value()));
      }, 1);
    });
    for (let tick = 0; tick < 100; tick++) {
      vi.advanceTimersByTime(10);
      text += "x";
      setSource(text);
    }
    vi.advanceTimersByTime(200);
    expect(seen.length).toBeLessThanOrEqual(11);
    expect(seen.length).toBeGreaterThanOrEqual(9);
    expect(value()).toBe(text);
    dispose();
  });

  it("drops the pending update when disposed", () => {
    const { value, setSource, dispose } = setup();
    setSource("late");
    dispose();
    vi.advanceTimersByTime(200);
    expect(value()).toBe("a");
  });
});
