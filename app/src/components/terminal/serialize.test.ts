import { Ghostty, Terminal } from "ghostty-web";
import { beforeAll, describe, expect, it } from "vitest";
import {
  SerializeAddon,
  serializeTerminal,
  styleDifference,
  styleOf,
  type SerializableCell,
  type SerializableTerminal,
} from "./serialize";
import { freshGhostty } from "./emulator-test-support";

// The real emulator core: ghostty-web's terminal with its WebAssembly core, without a canvas. Its
// buffer, line and cell objects are the ones the panel serialises in the window.
let ghostty: Ghostty;

beforeAll(async () => {
  ghostty = await freshGhostty();
});

const light = { foreground: "#1a1a1a", background: "#ffffff" };
const dark = { foreground: "#d4d4d4", background: "#191919" };

function emulator(cols: number, rows: number, theme = light, scrollback = 1_000_000) {
  const term = new Terminal({ ghostty, cols, rows, theme, scrollback });
  const core = ghostty.createTerminal(cols, rows, {
    scrollbackLimit: scrollback,
    fgColor: parseInt(theme.foreground.slice(1), 16),
    bgColor: parseInt(theme.background.slice(1), 16),
  });
  Object.assign(term, { wasmTerm: core });
  return { term, core, serialize: () => serializeTerminal(term as unknown as SerializableTerminal) };
}

/** What a screen shows: every line's text (trimmed) and the cursor, of the shown buffer. */
function screen(term: Terminal) {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let y = 0; y < buffer.length; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? "");
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  return { type: buffer.type, lines, cursor: [buffer.cursorX, buffer.cursorY] };
}

function cellAt(term: Terminal, x: number, y: number) {
  const cell = term.buffer.active.getLine(y)?.getCell(x);
  if (!cell) throw new Error(`no cell at ${x},${y}`);
  return {
    fg: cell.getFgColor(),
    bg: cell.getBgColor(),
    bold: cell.isBold(),
    italic: cell.isItalic(),
    inverse: cell.isInverse(),
    underline: cell.isUnderline(),
  };
}

describe("saved terminal screens", () => {
  it.each([
    ["a prompt with a command's output", "$ echo hi\r\nhi\r\n$ "],
    [
      "more lines than the screen holds (scrollback)",
      Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join("\r\n"),
    ],
    ["a line wrapped over three rows", `${"abcdefghij".repeat(5)}\r\nnext`],
    ["a cursor moved back up into the text", "one\r\ntwo\r\nthree\x1b[2;2H"],
    ["wide characters", "终端 测试\r\nok"],
    ["blank rows between lines", "top\r\n\r\n\r\nbottom"],
  ])("restores %s", (_name, output) => {
    const first = emulator(20, 6);
    first.core.write(output);
    const saved = first.serialize();

    const second = emulator(20, 6);
    second.core.write(saved);
    expect(screen(second.term as Terminal)).toEqual(screen(first.term as Terminal));
  });

  it("restores both screens of a full-screen program and returns to the normal one when it exits", () => {
    const first = emulator(30, 5);
    first.core.write("$ ls\r\nREADME.md\r\n$ top");
    first.core.write("\x1b[?1049h\x1b[H\x1b[7m PID  CPU \x1b[0m\r\n  1  0.5%\x1b[3;4H");
    const normalBefore = (() => {
      first.core.write("\x1b[?47l");
      const seen = screen(first.term as Terminal);
      first.core.write("\x1b[?47h");
      return seen;
    })();
    const saved = first.serialize();
    // Saving leaves the program's screen shown and unchanged.
    expect(screen(first.term as Terminal)).toMatchObject({
      type: "alternate",
      lines: [" PID  CPU", "  1  0.5%"],
      cursor: [3, 2],
    });

    const second = emulator(30, 5);
    second.core.write(saved);
    expect(screen(second.term as Terminal)).toEqual(screen(first.term as Terminal));
    expect(cellAt(second.term as Terminal, 1, 0).inverse).toBe(1);

    // The program's exit shows the normal screen with the cursor on the row after its content.
    second.core.write("\x1b[?1049l");
    expect(screen(second.term as Terminal)).toEqual({ ...normalBefore, cursor: [0, 3] });
  });

  it("keeps colours and styles, but not the theme the screen was drawn in", () => {
    const first = emulator(20, 4, light);
    first.core.write("plain \x1b[1;31mbold red\x1b[0m \x1b[3;44mblue\x1b[0m\r\n\x1b[38;2;10;20;30mtrue\x1b[0m");
    const saved = first.serialize();
    expect(saved).not.toContain("26;26;26");
    expect(saved).not.toContain("255;255;255");

    const second = emulator(20, 4, dark);
    second.core.write(saved);
    expect(screen(second.term as Terminal).lines).toEqual(["plain bold red blue", "true"]);
    expect(cellAt(second.term as Terminal, 0, 0)).toEqual({
      fg: 0xd4d4d4,
      bg: 0x191919,
      bold: 0,
      italic: 0,
      inverse: 0,
      underline: 0,
    });
    expect(cellAt(second.term as Terminal, 6, 0)).toMatchObject({
      fg: cellAt(first.term as Terminal, 6, 0).fg,
      bold: 1,
    });
    expect(cellAt(second.term as Terminal, 15, 0)).toMatchObject({
      bg: cellAt(first.term as Terminal, 15, 0).bg,
      italic: 1,
    });
    expect(cellAt(second.term as Terminal, 0, 1).fg).toBe(0x0a141e);
  });

  it("stops after the last row with content when the buffer fits the screen", () => {
    const { core, serialize } = emulator(20, 6);
    core.write("a\r\nb");
    expect(serialize()).toBe("a\r\nb\x1b[2;2H");
  });

  it("cannot serialise before it is loaded", () => {
    expect(() => new SerializeAddon().serialize()).toThrow("Cannot use addon until it has been loaded");
  });
});

describe("reading the core's memory", () => {
  // The same terminal read through the library's line and cell objects, as any emulator with
  // xterm's buffer interface is read.
  function throughCellObjects(term: Terminal, core: ReturnType<Ghostty["createTerminal"]>): SerializableTerminal {
    return {
      cols: term.cols,
      rows: term.rows,
      buffer: term.buffer as unknown as SerializableTerminal["buffer"],
      wasmTerm: { write: (data) => core.write(data), update: () => core.update(), getColors: () => core.getColors() },
    };
  }

  const longLine = "\x1b[1mbold\x1b[0m and \x1b[31mred\x1b[0m in a long line of text, ".repeat(4);
  it.each([
    ["a prompt", 20, 6, "$ echo hi\r\nhi\r\n$ "],
    [
      "a scrollback of long styled lines",
      40,
      6,
      Array.from({ length: 300 }, (_, i) => `${i} ${longLine}`).join("\r\n"),
    ],
    [
      "colours, backgrounds and every style",
      30,
      5,
      "\x1b[1;2;3;4;5;7;8;9mall\x1b[0m \x1b[38;5;200;48;2;1;2;3mbg\x1b[0m  \x1b[44m  \x1b[0m\r\n\x1b[97;100mbright\x1b[0m",
    ],
    ["a styled blank tail carried into a wrapped row", 10, 4, "\x1b[42mgreen     and on\x1b[0m"],
    ["wide characters and emoji", 12, 4, "终端 测试 😀 ok\r\nab\u0301c"],
    ["the cursor left mid-screen", 20, 6, "one\r\ntwo\r\nthree\x1b[2;2H"],
    [
      "a full-screen program over a scrollback",
      20,
      4,
      `${"x\r\n".repeat(12)}$ top\x1b[?1049h\x1b[H\x1b[7m top \x1b[0m\x1b[3;4H`,
    ],
  ])("writes what the cell objects give for %s", (_name, cols, rows, output) => {
    const { term, core, serialize } = emulator(cols, rows);
    core.write(output);
    const fast = serialize();
    expect(fast).toBe(serializeTerminal(throughCellObjects(term as Terminal, core)));
    expect(fast.length).toBeGreaterThan(0);
  });

  it("restores a scrollback longer than the text builder's first block", () => {
    const first = emulator(120, 10, light, 10_000_000);
    first.core.write(Array.from({ length: 2000 }, (_, i) => `${i} ${longLine}`).join("\r\n"));
    const saved = first.serialize();
    expect(saved.length).toBeGreaterThan(1 << 16);
    const second = emulator(120, 10, light, 10_000_000);
    second.core.write(saved);
    expect(screen(second.term as Terminal)).toEqual(screen(first.term as Terminal));
  });
});

describe("style differences", () => {
  const cell = (over: Partial<Record<keyof SerializableCell, unknown>>): SerializableCell =>
    ({
      getChars: () => "x",
      getCode: () => 120,
      getWidth: () => 1,
      getFgColorMode: () => 0,
      getBgColorMode: () => 0,
      getFgColor: () => 0,
      getBgColor: () => 0,
      isBold: () => 0,
      isItalic: () => 0,
      isUnderline: () => 0,
      isStrikethrough: () => 0,
      isBlink: () => 0,
      isInverse: () => 0,
      isInvisible: () => 0,
      isDim: () => false,
      ...Object.fromEntries(Object.entries(over).map(([key, value]) => [key, () => value])),
    }) as SerializableCell;
  const plain = styleOf(cell({}));
  const palette16 = 0x1000000;
  const palette256 = 0x2000000;

  it.each([
    ["nothing for the same style", cell({}), plain, []],
    ["a reset back to the default", cell({}), styleOf(cell({ isBold: 1 })), [0]],
    ["flags in their fixed order", cell({ isBold: 1, isInverse: 1, isStrikethrough: 1 }), plain, [7, 1, 9]],
    ["a flag turned off", cell({ isItalic: 1 }), styleOf(cell({ isItalic: 1, isUnderline: 1 })), [24]],
    ["a normal palette colour", cell({ getFgColorMode: palette16, getFgColor: 3 }), plain, [33]],
    ["a bright palette colour", cell({ getFgColorMode: palette16, getFgColor: 9 }), plain, [91]],
    ["a 256-colour background", cell({ getBgColorMode: palette256, getBgColor: 200 }), plain, [48, 5, 200]],
    ["a bright background", cell({ getBgColorMode: palette16, getBgColor: 12 }), plain, [104]],
    [
      "a true colour (ghostty-web's mode)",
      cell({ getFgColorMode: -1, getFgColor: 0x102030 }),
      plain,
      [38, 2, 16, 32, 48],
    ],
  ])("%s", (_name, next, last, expected) => {
    expect(styleDifference(styleOf(next), last)).toEqual(expected);
  });
});
