import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";

import { diffBars } from "./diff-bars";
import { I18nProvider, builtinI18n } from "../i18n/context";
import { ElapsedTimer, formatDuration } from "./duration";
import { ProgressCircle } from "./indicators";
import { stepOnSharedClock } from "./shared-clock";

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
    [0, "en", "0s"],
    [12_345, "en", "12s"],
    [60_000, "en", "60s"],
    [61_000, "en", "1m, 1s"],
    [120_000, "en", "2m"],
    [3_725_000, "en", "62m, 5s"],
    [61_000, "zh", "1分钟1秒"], // no list comma in Chinese
  ])("%i ms in %s reads %j", (ms, locale, expected) => {
    expect(formatDuration(ms, locale)).toBe(expected);
  });

  // Every language of the app, by the code the app names it with: "br" and "zht" are no Intl tags
  // of theirs ("br" is Breton), so they must not come out in another language or in English.
  it.each([
    ["en", "16s", "1m, 15s"],
    ["zh", "16秒", "1分钟15秒"],
    ["zht", "16 秒", "1 分鐘15 秒"],
    ["ko", "16초", "1분 및 15초"],
    ["de", "16 Sek.", "1 Min. und 15 Sek."],
    ["es", "16s", "1min y 15s"],
    ["fr", "16s", "1min, 15s"],
    ["da", "16 s", "1 m og 15 s"],
    ["ja", "16s", "1m、15s"],
    ["pl", "16 s", "1 min i 15 s"],
    ["ru", "16 с", "1 мин, 15 с"],
    ["ar", "16 ث", "1 د و15 ث"],
    ["no", "16s", "1m og 15s"],
    ["br", "16 s", "1 min, 15 s"],
    ["th", "16วิ", "1นาทีและ15วิ"],
  ])("in %s 16 s read %j and 75 s %j", (locale, short, long) => {
    expect(formatDuration(16_000, locale)).toBe(short);
    expect(formatDuration(75_000, locale)).toBe(long);
  });

  it("ElapsedTimer counts seconds every second in the interface language", () => {
    vi.useFakeTimers();
    const start = Date.now();
    const [locale, setLocale] = createSignal("en");
    const view = render(() => (
      <I18nProvider value={{ locale, t: builtinI18n.t }}>
        <ElapsedTimer startTime={start - 58_600} />
      </I18nProvider>
    ));
    expect(view.container.textContent).toBe("59s");
    vi.advanceTimersByTime(1000);
    expect(view.container.textContent).toBe("60s");
    vi.advanceTimersByTime(1000);
    expect(view.container.textContent).toBe("1m, 1s");
    setLocale("ar");
    expect(view.container.textContent).toBe("1 د و1 ث");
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

describe("the indicators' shared clock", () => {
  // An animation as WebKit hands it out, with the timing the page may change.
  function animation(duration: number) {
    const timing = { duration, delay: 0, easing: "linear" };
    return {
      startTime: 1234.5 as number | null,
      effect: {
        getComputedTiming: () => ({ ...timing }),
        getTiming: () => ({ ...timing }),
        updateTiming: (change: Partial<typeof timing>) => Object.assign(timing, change),
      },
    };
  }

  it.each([
    [2000, "steps(40)", 0],
    [1850, "steps(37)", 0],
    [1050, "steps(21)", 0],
    // Motion reduced: the animation is over at once and stays as it is.
    [0.01, "linear", 1234.5],
  ])("an animation of %s ms started anywhere advances in %s from the page's start", (duration, easing, start) => {
    const square = document.createElementNS("http://www.w3.org/2000/svg", "rect");
    const running = animation(duration);
    square.getAnimations = () => [running as unknown as Animation];
    stepOnSharedClock({ target: square } as unknown as AnimationEvent);
    expect(running.effect.getTiming().easing).toBe(easing);
    expect(running.startTime).toBe(start);
  });
});
