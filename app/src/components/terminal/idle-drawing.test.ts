import { CanvasRenderer, Ghostty, Terminal } from "ghostty-web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { drawOnDemand, drawOnlyChanges, pauseWhileHidden, withCanvasInMemory } from "./idle-drawing";
import { freshGhostty, recordingContext } from "./emulator-test-support";

// ghostty-web's own renderer and terminal over the real emulator core, drawing into a context that
// records every call (the test environment has no canvas of its own). Animation frames are run by
// hand, one at a time, so a test counts frames rather than time.
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

type Emulator = ReturnType<Ghostty["createTerminal"]>;

/** A renderer that has drawn the screen once, with its blinking cursor shown. */
async function drawnScreen(patched: boolean) {
  const term = (await freshGhostty()).createTerminal(12, 4);
  term.write("$ ls\r\nfile\r\n$ ");
  const calls = recordingContext();
  const renderer = new CanvasRenderer(document.createElement("canvas"), {
    fontSize: 14,
    fontFamily: "monospace",
    cursorBlink: true,
  });
  const drawing = patched ? drawOnlyChanges({ renderer }) : undefined;
  if (patched) expect(drawing).toBeDefined();
  const scrollback = {
    getScrollbackLength: () => term.getScrollbackLength(),
    getScrollbackLine: (y: number) => term.getScrollbackLine(y),
  };
  let viewportY = 0;
  const frame = () => {
    calls.length = 0;
    renderer.render(term as never, false, viewportY, scrollback as never, 0);
    return [...calls];
  };
  renderer.render(term as never, true, 0, scrollback as never, 0);
  return {
    term,
    renderer: renderer as unknown as { cursorVisible: boolean; dispose(): void },
    drawing,
    frame,
    scroll: (y: number) => {
      viewportY = y;
    },
  };
}

const cases: Array<{
  what: string;
  change: (screen: Awaited<ReturnType<typeof drawnScreen>>, term: Emulator) => void;
  draws: boolean;
}> = [
  { what: "nothing", change: () => undefined, draws: false },
  { what: "output", change: (_, term) => term.write("x"), draws: true },
  {
    what: "the cursor's blink",
    change: (screen) => (screen.renderer.cursorVisible = !screen.renderer.cursorVisible),
    draws: true,
  },
  {
    what: "the view, into the scrollback",
    change: (screen, term) => (term.write("a\r\nb\r\nc\r\nd\r\n"), screen.frame(), screen.scroll(2)),
    draws: true,
  },
  { what: "the palette", change: (screen) => screen.drawing?.redrawAll(), draws: true },
];

describe("drawing an idle terminal", () => {
  it.each(cases)("draws again after a change of $what only", async ({ change, draws }) => {
    const screen = await drawnScreen(true);
    // Frames in a row where nothing happens paint nothing, the blinking cursor's row included.
    for (let i = 0; i < 3; i++) expect(screen.frame()).toEqual([]);
    change(screen, screen.term);
    const calls = screen.frame();
    expect(calls.some((call) => call.startsWith("fillRect"))).toBe(draws);
    expect(screen.frame()).toEqual([]);
    screen.renderer.dispose();
    screen.term.free();
  });

  it("draws a change as the library draws it", async () => {
    const before = await drawnScreen(false);
    const after = await drawnScreen(true);
    for (const screen of [before, after]) {
      screen.term.write("echo hi\r\nhi\r\n$ ");
      screen.renderer.cursorVisible = false;
    }
    const expected = before.frame();
    expect(expected.filter((call) => call.startsWith("fillText")).length).toBeGreaterThan(3);
    expect(after.frame()).toEqual(expected);
    // Unchanged, the library still paints the cursor's row on every frame.
    expect(before.frame()).not.toEqual([]);
    for (const screen of [before, after]) {
      screen.renderer.dispose();
      screen.term.free();
    }
  });

  it("leaves a renderer without the expected state as it is", () => {
    const renderer = { render: () => undefined };
    expect(drawOnlyChanges({ renderer })).toBeUndefined();
    expect(Object.keys(renderer)).toEqual(["render"]);
    expect(drawOnlyChanges({})).toBeUndefined();
  });
});

describe("a hidden terminal's frame loop", () => {
  it("stops while the terminal is hidden and shows what came meanwhile when it is shown", async () => {
    recordingContext();
    let frames: Array<FrameRequestCallback | undefined> = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => {
      frames[id - 1] = undefined;
    });
    const runFrame = () => {
      const due = frames;
      frames = [];
      for (const callback of due) callback?.(0);
    };
    let sizeChanged: (() => void) | undefined;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          sizeChanged = callback;
        }
        observe() {}
        disconnect() {
          sizeChanged = undefined;
        }
      },
    );

    const element = document.createElement("div");
    document.body.append(element);
    let shown = true;
    vi.spyOn(element, "getClientRects").mockImplementation(
      () => (shown ? [new DOMRect(0, 0, 96, 64)] : []) as unknown as DOMRectList,
    );
    const term = new Terminal({ ghostty: await freshGhostty(), cols: 12, rows: 4, cursorBlink: true });
    term.open(element);
    const renderer = (term as unknown as { renderer: { render: (...args: unknown[]) => unknown } }).renderer;
    const draws = vi.spyOn(renderer, "render");
    const undo = pauseWhileHidden(term, element);
    expect(undo).toBeDefined();

    runFrame();
    runFrame();
    expect(draws).toHaveBeenCalledTimes(2);

    shown = false;
    sizeChanged?.();
    term.write("while hidden");
    runFrame();
    expect(frames.filter(Boolean)).toEqual([]);
    expect(draws).toHaveBeenCalledTimes(2);

    shown = true;
    sizeChanged?.();
    expect(draws).toHaveBeenCalledTimes(3);
    const row = (term as unknown as { wasmTerm: Emulator }).wasmTerm.getLine(0);
    expect(
      row
        ?.map((cell) => String.fromCodePoint(cell.codepoint || 32))
        .join("")
        .trimEnd(),
    ).toBe("while hidden");
    runFrame();
    expect(draws).toHaveBeenCalledTimes(4);

    undo?.();
    term.dispose();
    element.remove();
  });

  it("leaves a terminal without a frame loop as it is", () => {
    expect(pauseWhileHidden({}, document.createElement("div"))).toBeUndefined();
  });
});

describe("the emulator's canvas", () => {
  it("is drawn in the page's memory, and only while opening are contexts asked for so", async () => {
    recordingContext();
    const asked = vi.mocked(HTMLCanvasElement.prototype.getContext);
    const element = document.createElement("div");
    document.body.append(element);
    const term = new Terminal({ ghostty: await freshGhostty(), cols: 12, rows: 4 });
    withCanvasInMemory(() => term.open(element));
    expect(asked).toHaveBeenCalledWith("2d", { alpha: true, willReadFrequently: true });

    asked.mockClear();
    document.createElement("canvas").getContext("2d", { alpha: false });
    expect(asked).toHaveBeenCalledWith("2d", { alpha: false });
    // An opening that fails leaves the canvas as it was too.
    expect(() => withCanvasInMemory(() => term.open(element))).toThrow();
    expect(HTMLCanvasElement.prototype.getContext).toBe(asked);
    term.dispose();
    element.remove();
  });
});

describe("an open terminal's frames", () => {
  /**
   * A shown terminal with a blinking cursor whose animation frames are run by hand, each 16 ms of the
   * clock after the one before (the clock and the timers are fake); counts the frames asked for and
   * the drawings.
   */
  async function shownTerminal() {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const calls = recordingContext();
    let frames: Array<FrameRequestCallback | undefined> = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => {
      frames[id - 1] = undefined;
    });
    const element = document.createElement("div");
    document.body.append(element);
    vi.spyOn(element, "getClientRects").mockImplementation(() => [new DOMRect(0, 0, 96, 64)] as unknown as DOMRectList);
    const term = new Terminal({
      ghostty: await freshGhostty(),
      cols: 12,
      rows: 4,
      scrollback: 1000,
      cursorBlink: true,
    });
    term.open(element);
    const drawing = drawOnlyChanges(term as unknown as { renderer: unknown });
    const demand = drawing && drawOnDemand(term, drawing);
    expect(demand).toBeDefined();
    let asked = 0;
    const runFrame = () => {
      vi.advanceTimersByTime(16);
      const due = frames.filter(Boolean);
      frames = [];
      asked += due.length;
      for (const callback of due) callback?.(0);
    };
    /** Runs frames until none is asked for (at most 30); gives the frames run and whether any drew. */
    const settle = () => {
      asked = 0;
      calls.length = 0;
      for (let i = 0; i < 30 && frames.some(Boolean); i++) runFrame();
      return { frames: asked, drew: calls.some((call) => call.startsWith("fillRect")), waiting: frames.some(Boolean) };
    };
    settle();
    return { term, drawing: drawing!, demand: demand!, settle, close: () => (term.dispose(), element.remove()) };
  }

  type Shown = Awaited<ReturnType<typeof shownTerminal>>;
  const renderer = (shown: Shown) =>
    (shown.term as unknown as { renderer: { cursorVisible: boolean; hoveredLinkRange: unknown } }).renderer;
  const changes: Array<{ what: string; change: (shown: Shown) => void }> = [
    { what: "output", change: (shown) => shown.term.write("hello") },
    { what: "the cursor's blink", change: (shown) => (renderer(shown).cursorVisible = !renderer(shown).cursorVisible) },
    { what: "a resize", change: (shown) => shown.term.resize(14, 5) },
    { what: "the selection", change: (shown) => shown.term.selectAll() },
    {
      what: "a link under the pointer",
      change: (shown) => (renderer(shown).hoveredLinkRange = { startX: 0, startY: 0, endX: 3, endY: 0 }),
    },
    { what: "a reset with new output", change: (shown) => (shown.term.reset(), shown.term.write("again")) },
    { what: "a new palette", change: (shown) => (shown.drawing.redrawAll(), shown.demand.wake()) },
  ];

  it.each(changes)("stop when nothing changes and draw $what in the next frame", async ({ change }) => {
    const shown = await shownTerminal();
    expect(shown.settle()).toEqual({ frames: 0, drew: false, waiting: false });
    change(shown);
    // The frame that draws the change, and the next, which finds nothing more to draw.
    expect(shown.settle()).toEqual({ frames: 2, drew: true, waiting: false });
    expect(shown.settle()).toEqual({ frames: 0, drew: false, waiting: false });
    shown.close();
  });

  it("follow the view into the scrollback", async () => {
    const shown = await shownTerminal();
    shown.term.write("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
    shown.settle();
    shown.term.scrollLines(-2);
    // The view moves, and the scroll bar fades in over 200 ms of frames.
    const after = shown.settle();
    expect(after).toMatchObject({ drew: true, waiting: false });
    expect(after.frames).toBeGreaterThan(2);
    expect(shown.settle()).toEqual({ frames: 0, drew: false, waiting: false });
    shown.close();
  });

  it("leaves a terminal without a frame loop as it is", () => {
    expect(drawOnDemand({}, { redrawAll: () => undefined, skipped: true })).toBeUndefined();
  });
});
