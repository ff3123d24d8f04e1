import { CanvasRenderer } from "ghostty-web";
import { afterEach, describe, expect, it, vi } from "vitest";
import { readScreenOncePerDraw } from "./screen-reads";
import { freshGhostty, recordingContext } from "./emulator-test-support";

// ghostty-web's own renderer over the real emulator core, drawing into a context that records every
// call with its arguments (the test environment has no canvas of its own). Each drawing gets a core
// of its own: a core hands memory of a freed terminal to the next one without clearing all of it.
afterEach(() => vi.restoreAllMocks());

// 12 columns by 4 rows; more lines than the screen holds, so some are in the scrollback.
const output =
  Array.from({ length: 9 }, (_, i) => `\x1b[3${i % 8}mline ${i}\x1b[0m`).join("\r\n") + "\r\n\x1b[4munder\x1b[0m $ ";

/** Every drawing call of a full drawing, then of one after the cursor moved, at a viewport line. */
async function drawings(patched: boolean, viewportY: number) {
  const terminal = (await freshGhostty()).createTerminal(12, 4);
  terminal.write(output);
  const calls = recordingContext();
  const renderer = new CanvasRenderer(document.createElement("canvas"), {
    fontSize: 14,
    fontFamily: "monospace",
    cursorBlink: true,
  });
  if (patched) expect(readScreenOncePerDraw({ renderer })).toBe(true);
  const reads = vi.spyOn(terminal, "getViewport");
  const scrollback = {
    getScrollbackLength: () => terminal.getScrollbackLength(),
    getScrollbackLine: (y: number) => terminal.getScrollbackLine(y),
  };
  const perDraw: number[] = [];
  const draw = (full: boolean) => {
    const before = reads.mock.calls.length;
    renderer.render(terminal as never, full, viewportY, scrollback as never);
    perDraw.push(reads.mock.calls.length - before);
  };
  draw(true);
  terminal.write("x");
  draw(false);
  const line = terminal
    .getLine(1)
    ?.map((cell) => String.fromCodePoint(cell.codepoint || 32))
    .join("");
  terminal.free();
  return { calls, perDraw, ownGetLine: Object.prototype.hasOwnProperty.call(terminal, "getLine"), line };
}

describe("reading the terminal's screen for a drawing", () => {
  it.each([
    { name: "the screen", viewportY: 0 },
    { name: "a view scrolled into the scrollback", viewportY: 2 },
  ])("draws $name exactly as before, decoding the screen at most once per drawing", async ({ viewportY }) => {
    const before = await drawings(false, viewportY);
    const after = await drawings(true, viewportY);
    expect(after.calls).toEqual(before.calls);
    expect(after.calls.filter((call) => call.startsWith("fillText")).length).toBeGreaterThan(10);
    // Unpatched, a full drawing of the 4 rows decodes the screen for each of them.
    expect(before.perDraw[0]).toBeGreaterThanOrEqual(4 - viewportY);
    for (const reads of after.perDraw) expect(reads).toBeLessThanOrEqual(1);
    // Outside a drawing the core reads its rows as it always did.
    expect(after.ownGetLine).toBe(false);
    expect(after.line).toBe(before.line);
  });

  it("leaves a renderer without a drawing method as it is", () => {
    const renderer = { renderCellText: () => undefined };
    expect(readScreenOncePerDraw({ renderer })).toBe(false);
    expect(Object.keys(renderer)).toEqual(["renderCellText"]);
    expect(readScreenOncePerDraw({})).toBe(false);
  });
});
