import { CanvasRenderer, Ghostty } from "ghostty-web";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { paintsNoText, skipBlankCellText } from "./blank-cells";
import { freshGhostty } from "./emulator-test-support";

// ghostty-web's own renderer over the real emulator core, drawing into a context that records what
// is drawn (the test environment has no canvas of its own).
let ghostty: Ghostty;

beforeAll(async () => {
  ghostty = await freshGhostty();
});

afterEach(() => vi.restoreAllMocks());

function recordingContext() {
  const texts: string[] = [];
  const strokes: number[] = [];
  const context = new Proxy(
    {
      fillText: (text: string) => texts.push(text),
      stroke: () => strokes.push(texts.length),
      measureText: () => ({ width: 8, actualBoundingBoxAscent: 11, actualBoundingBoxDescent: 3 }),
    } as Record<string | symbol, unknown>,
    {
      get: (target, key) => (key in target ? target[key] : () => undefined),
      set: (target, key, value) => {
        target[key] = value;
        return true;
      },
    },
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as unknown as CanvasRenderingContext2D);
  return { texts, strokes };
}

/** What full drawings of a 20 x 3 screen showing `output` draw, without and with the skip. */
function drawings(output: string) {
  const core = ghostty.createTerminal(20, 3);
  core.write(output);
  const draw = (skip: boolean) => {
    const drawn = recordingContext();
    const renderer = new CanvasRenderer(document.createElement("canvas"), { fontSize: 14, fontFamily: "monospace" });
    if (skip) expect(skipBlankCellText({ renderer })).toBe(true);
    renderer.render(core as never, true, 0);
    return drawn;
  };
  const full = draw(false);
  const skipped = draw(true);
  core.free();
  return { full, skipped };
}

describe("blank cells of the terminal's canvas", () => {
  it.each([
    { name: "an empty cell", cell: { codepoint: 0, flags: 0 }, hovered: false, blank: true },
    { name: "a space", cell: { codepoint: 32, flags: 0 }, hovered: false, blank: true },
    {
      name: "a space in inverse video (its colour is a background)",
      cell: { codepoint: 32, flags: 16 },
      hovered: false,
      blank: true,
    },
    { name: "a letter", cell: { codepoint: 65, flags: 0 }, hovered: false, blank: false },
    { name: "an underlined space", cell: { codepoint: 32, flags: 4 }, hovered: false, blank: false },
    { name: "a struck-through space", cell: { codepoint: 0, flags: 8 }, hovered: false, blank: false },
    { name: "a space of a link", cell: { codepoint: 32, flags: 0, hyperlink_id: 3 }, hovered: false, blank: false },
    {
      name: "a space while a link is under the pointer",
      cell: { codepoint: 32, flags: 0 },
      hovered: true,
      blank: false,
    },
    {
      name: "a cluster of several code points",
      cell: { codepoint: 32, flags: 0, grapheme_len: 1 },
      hovered: false,
      blank: false,
    },
  ])("$name paints text: $blank", ({ cell, hovered, blank }) => {
    expect(paintsNoText(cell, hovered)).toBe(blank);
  });

  it("skips only the text of blank cells: every character and every line under text is still drawn", () => {
    const output = "ab  c\r\n\x1b[4mu  \x1b[0m x\r\n\x1b[7m   \x1b[0m";
    const { full, skipped } = drawings(output);
    expect(full.texts.length).toBe(60);
    expect(skipped.texts).toEqual(["a", "b", "c", "u", " ", " ", "x"]);
    expect(full.texts.filter((text) => text !== " ")).toEqual(["a", "b", "c", "u", "x"]);
    expect(skipped.strokes.length).toBe(full.strokes.length);
  });

  it("leaves a renderer without the per-cell method as it is", () => {
    const renderer = { render: () => undefined };
    expect(skipBlankCellText({ renderer })).toBe(false);
    expect(Object.keys(renderer)).toEqual(["render"]);
    expect(skipBlankCellText({})).toBe(false);
  });
});
