import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createPacedStatus } from "./paced-status";

describe("createPacedStatus", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
  });
  afterEach(() => vi.useRealTimers());

  function setup(initial: string | undefined) {
    return createRoot((dispose) => {
      const [computed, setComputed] = createSignal(initial);
      return { shown: createPacedStatus(computed), setComputed, dispose };
    });
  }

  it("shows the status computed at creation", () => {
    const { shown, dispose } = setup("Thinking");
    expect(shown()).toBe("Thinking");
    dispose();
  });

  it("changes 500 ms apart: the second text appears 2500 ms after the first change", () => {
    const { shown, setComputed, dispose } = setup(undefined);
    vi.advanceTimersByTime(3000);
    setComputed("Gathering context");
    expect(shown()).toBe("Gathering context"); // long enough since creation: at once
    vi.advanceTimersByTime(500);
    setComputed("Making edits");
    expect(shown()).toBe("Gathering context");
    vi.advanceTimersByTime(1999);
    expect(shown()).toBe("Gathering context");
    vi.advanceTimersByTime(1);
    expect(shown()).toBe("Making edits");
    dispose();
  });

  it("a burst of changes inside the interval shows only the one current when it ends", () => {
    const { shown, setComputed, dispose } = setup("a");
    for (const text of ["b", "c", "d"]) {
      vi.advanceTimersByTime(300);
      setComputed(text);
    }
    expect(shown()).toBe("a");
    vi.advanceTimersByTime(2500 - 900);
    expect(shown()).toBe("d");
    dispose();
  });

  it("an empty status leaves the old text in place", () => {
    const { shown, setComputed, dispose } = setup("Thinking");
    vi.advanceTimersByTime(5000);
    setComputed(undefined);
    vi.advanceTimersByTime(5000);
    expect(shown()).toBe("Thinking");
    dispose();
  });

  it("returning to the shown text before the interval ends keeps the pending change", () => {
    const { shown, setComputed, dispose } = setup("a");
    vi.advanceTimersByTime(100);
    setComputed("b");
    setComputed("a");
    vi.advanceTimersByTime(2400);
    expect(shown()).toBe("a");
    dispose();
  });

  it("nothing fires after the turn is gone", () => {
    const { shown, setComputed, dispose } = setup("a");
    setComputed("b");
    dispose();
    vi.advanceTimersByTime(3000);
    expect(shown()).toBe("a");
  });
});
