import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { diffBars } from "./diff-bars";
import { ElapsedTimer, formatElapsed, ProgressCircle } from "./indicators";

describe("diffBars", () => {
  const count = (bars: string[]) => ({
    added: bars.filter((bar) => bar === "added").length,
    deleted: bars.filter((bar) => bar === "deleted").length,
  });

  it.each([
    [0, 0, 0, 0],
    [3, 0, 1, 0],
    [2, 2, 1, 1],
    [100, 100, 2, 2],
    [100, 2, 4, 1],
    [8, 0, 2, 0],
    [30, 0, 5, 0],
    [12, 3, 3, 1],
  ])("%i added and %i deleted give %i added and %i deleted bars", (a, d, added, deleted) => {
    const bars = diffBars(a, d);
    expect(bars).toHaveLength(5);
    expect(count(bars)).toEqual({ added, deleted });
    expect(bars).toEqual(
      [...bars].sort((x, y) => ["added", "deleted", "neutral"].indexOf(x) - ["added", "deleted", "neutral"].indexOf(y)),
    );
  });
});

describe("timers and rings", () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    [59, "59s"],
    [60, "1m 0s"],
    [75, "1m 15s"],
  ])("%i seconds show as %s", (seconds, text) => expect(formatElapsed(seconds)).toBe(text));

  it("ElapsedTimer counts whole seconds every second", () => {
    vi.useFakeTimers();
    const start = Date.now();
    const view = render(() => <ElapsedTimer startTime={start - 58_500} />);
    expect(view.container.textContent).toBe("58s");
    vi.advanceTimersByTime(1000);
    expect(view.container.textContent).toBe("59s");
    vi.advanceTimersByTime(1000);
    expect(view.container.textContent).toBe("1m 0s");
  });

  it.each([
    [150, 0],
    [undefined, 1],
  ])("ProgressCircle at %s draws offset %s of the circumference", (percentage, share) => {
    const view = render(() => <ProgressCircle percentage={percentage} />);
    const ring = view.container.querySelector('[data-slot="progress-circle-progress"]')!;
    const circumference = Number(ring.getAttribute("stroke-dasharray"));
    expect(Number(ring.getAttribute("stroke-dashoffset"))).toBeCloseTo(circumference * share);
  });
});
