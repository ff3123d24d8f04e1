import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { keepQuietScreen } from "./quiet-screen";

// A screen whose text the test sets, counting how often it is serialised.
function fakeScreen(text = "first") {
  const screen = { text, reads: 0, fails: false };
  const serialize = () => {
    screen.reads++;
    if (screen.fails) throw new Error("the emulator is gone");
    return screen.text;
  };
  return { screen, serialize };
}

describe("a screen kept once the output is quiet", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is serialised once after the output went quiet, and a save then takes it without serialising", () => {
    const { screen, serialize } = fakeScreen();
    const quiet = keepQuietScreen(serialize, 1000);
    quiet.changed();
    vi.advanceTimersByTime(600);
    quiet.changed();
    vi.advanceTimersByTime(999);
    expect(screen.reads).toBe(0);
    vi.advanceTimersByTime(1);
    expect(screen.reads).toBe(1);
    expect(quiet.now()).toBe("first");
    expect(quiet.now()).toBe("first");
    expect(screen.reads).toBe(1);
  });

  it.each([
    ["before the output went quiet", 300],
    ["after the screen was kept", 1500],
  ])("gives the screen as it is when it changed %s", (_, after) => {
    const { screen, serialize } = fakeScreen();
    const quiet = keepQuietScreen(serialize, 1000);
    quiet.changed();
    vi.advanceTimersByTime(after);
    screen.text = "second";
    quiet.changed();
    expect(quiet.now()).toBe("second");
  });

  it("tries again when it could not be serialised, and keeps nothing once disposed", () => {
    const { screen, serialize } = fakeScreen();
    const quiet = keepQuietScreen(serialize, 1000);
    screen.fails = true;
    quiet.changed();
    vi.advanceTimersByTime(1000);
    expect(quiet.now()).toBe("");

    screen.fails = false;
    quiet.changed();
    quiet.dispose();
    vi.advanceTimersByTime(5000);
    expect(screen.reads).toBe(2);
  });
});
