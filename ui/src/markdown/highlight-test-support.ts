import { vi } from "vitest";

import { LINE_TIME_LIMIT_MS, sharedHighlighter } from "./highlight";

// The highlighter times each line with `Date.now` and leaves a line that takes longer than its limit
// partly uncoloured. Tests stub that clock, so that the machine's real load decides nothing.
// `vi.restoreAllMocks()` gives the real clock back.

/** Stops the clock: no line is cut short, however loaded the machine. */
export function stopHighlighterClock() {
  const now = Date.now();
  return vi.spyOn(Date, "now").mockImplementation(() => now);
}

/**
 * Stops the clock, except while the highlighter colours its next `times` blocks: then it moves on by
 * twice the line time limit at every reading, as a stalled machine's clock does, and each line of
 * those blocks is cut short. Returns the spied colouring call, to count the blocks coloured.
 */
export async function stallHighlighting(times: number) {
  const shiki = await sharedHighlighter();
  const colour = shiki.codeToHtml.bind(shiki);
  let now = Date.now();
  let stalled = false;
  vi.spyOn(Date, "now").mockImplementation(() => (stalled ? (now += 2 * LINE_TIME_LIMIT_MS) : now));
  const colouring = vi.spyOn(shiki, "codeToHtml");
  for (let i = 0; i < times; i++) {
    colouring.mockImplementationOnce((code, options) => {
      stalled = true;
      try {
        return colour(code, options);
      } finally {
        stalled = false;
      }
    });
  }
  return colouring;
}
