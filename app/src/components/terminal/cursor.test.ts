import { Terminal } from "ghostty-web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cursorLook, setCursorLook, type CursorLook, type CursorState } from "./cursor";
import { freshGhostty, recordingContext } from "./emulator-test-support";

// ghostty-web's own terminal and renderer over the real emulator core, drawing into a recording
// context; the blink timer runs on fake timers, so the tests count toggles rather than time.
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the cursor's look", () => {
  const looks: Array<[CursorState, CursorLook]> = [
    [{ shown: true, focused: true, ended: false }, "blinking"],
    [{ shown: true, focused: false, ended: false }, "steady"],
    // A terminal in a hidden tab that still holds the keyboard: nothing to blink for.
    [{ shown: false, focused: true, ended: false }, "steady"],
    [{ shown: false, focused: false, ended: false }, "steady"],
    [{ shown: true, focused: true, ended: true }, "none"],
    [{ shown: true, focused: false, ended: true }, "none"],
  ];
  it.each(looks)("of %o is %s", (state, look) => {
    expect(cursorLook(state)).toBe(look);
  });
});

describe("setting the cursor's look", () => {
  async function openTerminal() {
    vi.useFakeTimers();
    const calls = recordingContext();
    const element = document.createElement("div");
    document.body.append(element);
    const term = new Terminal({
      ghostty: await freshGhostty(),
      cols: 12,
      rows: 4,
      cursorBlink: true,
      cursorStyle: "bar",
    });
    term.open(element);
    term.write("$ ");
    const renderer = (term as unknown as { renderer: { cursorVisible: boolean; render: (...args: unknown[]) => void } })
      .renderer;
    const core = (term as unknown as { wasmTerm: unknown }).wasmTerm;
    // The cursor is a bar at column 2 of the first row: a rectangle two pixels wide at x = 16.
    const drawsCursor = () => {
      calls.length = 0;
      renderer.render(core, true, 0, term, 0);
      return calls.some((call) => /^fillRect\(16,0,2,/.test(call));
    };
    const toggles = () => {
      const seen = new Set<boolean>();
      for (let i = 0; i < 4; i++) {
        vi.advanceTimersByTime(530);
        seen.add(renderer.cursorVisible);
      }
      return seen.size;
    };
    return {
      term,
      renderer,
      drawsCursor,
      toggles,
      close: () => {
        term.dispose();
        element.remove();
      },
    };
  }

  it("blinks only while blinking, and hides the cursor of an ended terminal through every later change", async () => {
    const screen = await openTerminal();
    const set = (look: CursorLook) => setCursorLook(screen.term.options, screen.renderer, look);

    set("blinking");
    expect(screen.toggles()).toBe(2);

    set("steady");
    expect(screen.toggles()).toBe(1);
    expect(screen.drawsCursor()).toBe(true);

    set("none");
    expect(screen.toggles()).toBe(1);
    expect(screen.drawsCursor()).toBe(false);
    // The same look again, as a focus change of an ended terminal asks for it, keeps it hidden.
    set("none");
    expect(screen.drawsCursor()).toBe(false);

    set("steady");
    expect(screen.drawsCursor()).toBe(true);
    set("none");
    set("blinking");
    expect(screen.toggles()).toBe(2);
    screen.close();
  });

  it("leaves a renderer without a cursor state alone", () => {
    const options = { cursorBlink: true };
    const renderer = { other: 1 };
    setCursorLook(options, renderer, "none");
    expect(options.cursorBlink).toBe(false);
    expect(renderer).toEqual({ other: 1 });
  });
});
