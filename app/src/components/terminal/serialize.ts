// Saves what a terminal shows as text the emulator replays: every row of the normal screen with its
// styles as SGR sequences, the cursor, and the full-screen (alternate) buffer when one is shown.

/** What the serialiser reads of one cell (xterm's cell interface, which ghostty-web follows). */
export interface SerializableCell {
  getChars(): string;
  getCode(): number;
  getWidth(): number;
  getFgColorMode(): number;
  getBgColorMode(): number;
  getFgColor(): number;
  getBgColor(): number;
  isBold(): number;
  isItalic(): number;
  isUnderline(): number;
  isStrikethrough(): number;
  isBlink(): number;
  isInverse(): number;
  isInvisible(): number;
  isDim(): boolean;
}

export interface SerializableLine {
  readonly length: number;
  readonly isWrapped: boolean;
  getCell(x: number): SerializableCell | undefined;
}

export interface SerializableBuffer {
  readonly type: "normal" | "alternate";
  readonly cursorX: number;
  readonly cursorY: number;
  readonly length: number;
  getLine(y: number): SerializableLine | undefined;
  getNullCell(): SerializableCell;
}

export interface SerializableTerminal {
  cols: number;
  rows: number;
  readonly buffer: {
    readonly active: SerializableBuffer;
    readonly normal: SerializableBuffer;
    readonly alternate: SerializableBuffer;
  };
  /** ghostty-web's core: its default colours are what an unstyled cell carries. */
  wasmTerm?: {
    write(data: string): void;
    update?(): unknown;
    getColors?(): {
      foreground?: { r: number; g: number; b: number };
      background?: { r: number; g: number; b: number };
    };
  };
}

// Colour modes as xterm reports them; ghostty-web reports -1 (its colours are always resolved RGB).
const colorMode = { default: 0, palette16: 0x1000000, palette256: 0x2000000, rgb: 0x3000000 } as const;

interface Style {
  fg: number;
  fgMode: number;
  bg: number;
  bgMode: number;
  flags: number;
}

// `core` is the flag's bit in ghostty-web's cell as its core lays it out in memory.
const flagOrder: Array<{
  bit: number;
  on: number;
  off: number;
  core: number;
  read: (cell: SerializableCell) => boolean;
}> = [
  { bit: 1, on: 7, off: 27, core: 16, read: (cell) => !!cell.isInverse() },
  { bit: 2, on: 1, off: 22, core: 1, read: (cell) => !!cell.isBold() },
  { bit: 4, on: 4, off: 24, core: 4, read: (cell) => !!cell.isUnderline() },
  { bit: 8, on: 5, off: 25, core: 64, read: (cell) => !!cell.isBlink() },
  { bit: 16, on: 8, off: 28, core: 32, read: (cell) => !!cell.isInvisible() },
  { bit: 32, on: 3, off: 23, core: 2, read: (cell) => !!cell.isItalic() },
  { bit: 64, on: 2, off: 22, core: 128, read: (cell) => cell.isDim() },
  { bit: 128, on: 9, off: 29, core: 8, read: (cell) => !!cell.isStrikethrough() },
];

function normalMode(mode: number): number {
  return mode === -1 ? colorMode.rgb : mode & 0x3000000;
}

const defaultStyle: Style = { fg: 0, fgMode: colorMode.default, bg: 0, bgMode: colorMode.default, flags: 0 };

/**
 * A cell's style, with a colour equal to the empty cell's counted as the default colour: ghostty-web
 * resolves every colour, and a saved screen must not carry the theme it was drawn in.
 */
export function styleOf(cell: SerializableCell, empty: Style = defaultStyle): Style {
  let flags = 0;
  for (const flag of flagOrder) if (flag.read(cell)) flags |= flag.bit;
  let fg = cell.getFgColor();
  let fgMode = normalMode(cell.getFgColorMode());
  let bg = cell.getBgColor();
  let bgMode = normalMode(cell.getBgColorMode());
  if (fgMode === empty.fgMode && fg === empty.fg) [fg, fgMode] = [0, colorMode.default];
  if (bgMode === empty.bgMode && bg === empty.bg) [bg, bgMode] = [0, colorMode.default];
  return { fg, fgMode, bg, bgMode, flags };
}

function isDefault(style: Style): boolean {
  return style.flags === 0 && style.fgMode === colorMode.default && style.bgMode === colorMode.default;
}

function colorParams(
  mode: number,
  color: number,
  base: { rgb: number; bright: number; normal: number; reset: number },
): number[] {
  if (mode === colorMode.rgb) return [base.rgb, 2, (color >> 16) & 0xff, (color >> 8) & 0xff, color & 0xff];
  if (mode === colorMode.palette16 || mode === colorMode.palette256) {
    if (color >= 16) return [base.rgb, 5, color];
    if (color >= 8) return [base.bright + (color & 7)];
    return [base.normal + color];
  }
  return [base.reset];
}

const foreground = { rgb: 38, bright: 90, normal: 30, reset: 39 };
const background = { rgb: 48, bright: 100, normal: 40, reset: 49 };

/** The SGR parameters that turn `last` into `next`, or none when they look the same. */
export function styleDifference(next: Style, last: Style): number[] {
  const fgChanged = next.fg !== last.fg || next.fgMode !== last.fgMode;
  const bgChanged = next.bg !== last.bg || next.bgMode !== last.bgMode;
  if (!fgChanged && !bgChanged && next.flags === last.flags) return [];
  if (isDefault(next)) return isDefault(last) ? [] : [0];
  const params: number[] = [];
  for (const flag of flagOrder) {
    const on = (next.flags & flag.bit) !== 0;
    if (on !== ((last.flags & flag.bit) !== 0)) params.push(on ? flag.on : flag.off);
  }
  if (fgChanged) params.push(...colorParams(next.fgMode, next.fg, foreground));
  if (bgChanged) params.push(...colorParams(next.bgMode, next.bg, background));
  return params;
}

function isBlank(cell: SerializableCell): boolean {
  const code = cell.getCode();
  if (code === 0 || cell.getChars() === "") return true;
  if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return true;
  return code >= 0xf000 && cell.getWidth() === 1;
}

interface RowText {
  text: string;
  /** Blank cells after the last character, left out unless a wrapped continuation follows. */
  trailing: number;
  hasContent: boolean;
}

function serializeRow(line: SerializableLine, cols: number, empty: Style, state: { last: Style }): RowText {
  let text = "";
  let pending = 0;
  let hasContent = false;
  const end = Math.min(cols, line.length);
  const flush = () => {
    if (pending > 0) text += " ".repeat(pending);
    pending = 0;
  };
  for (let x = 0; x < end; x++) {
    const cell = line.getCell(x);
    if (!cell) continue;
    const width = cell.getWidth();
    if (width === 0) continue;
    const style = styleOf(cell, empty);
    const blank = isBlank(cell);
    const params = styleDifference(style, state.last);
    const backgroundChanged = style.bg !== state.last.bg || style.bgMode !== state.last.bgMode;
    if (params.length > 0 && (!blank || backgroundChanged)) {
      flush();
      text += `\x1b[${params.join(";")}m`;
      state.last = style;
      hasContent = true;
    }
    if (blank) {
      pending += width;
      continue;
    }
    flush();
    text += cell.getChars();
    hasContent = true;
  }
  // Blanks at the end of a row are written when they carry a style; plain ones are what an empty
  // cell is anyway, so they are kept only for a wrapped continuation.
  if (pending > 0 && !isDefault(state.last)) flush();
  return { text, trailing: pending, hasContent };
}

function emptyStyleOf(terminal: SerializableTerminal, buffer: SerializableBuffer): Style {
  // The render state holds the default colours; it is refreshed first, as ghostty-web's own getters do.
  terminal.wasmTerm?.update?.();
  const colors = terminal.wasmTerm?.getColors?.();
  if (colors?.foreground && colors.background) {
    const rgb = (c: { r: number; g: number; b: number }) => (c.r << 16) | (c.g << 8) | c.b;
    return {
      fg: rgb(colors.foreground),
      fgMode: colorMode.rgb,
      bg: rgb(colors.background),
      bgMode: colorMode.rgb,
      flags: 0,
    };
  }
  return styleOf(buffer.getNullCell());
}

function cursorSequence(row: number, column: number): string {
  return `\x1b[${Math.max(1, row)};${column + 1}H`;
}

// The core's cell as it lays it out in its memory: 16 bytes, the code point first.
const cellSize = 16;
// The style bits that each value of the core's flags byte stands for.
const styleBitsOfFlags = Array.from({ length: 256 }, (_, flags) =>
  flagOrder.reduce((bits, flag) => ((flags & flag.core) !== 0 ? bits | flag.bit : bits), 0),
);

/** ghostty-web's core as it holds it: its WebAssembly exports, memory and terminal handle. */
interface CoreCells {
  exports: {
    ghostty_wasm_alloc_u8_array(size: number): number;
    ghostty_wasm_free_u8_array(at: number, size: number): void;
    ghostty_terminal_get_scrollback_line(handle: number, offset: number, at: number, cols: number): number;
    ghostty_render_state_get_viewport(handle: number, at: number, cells: number): number;
  };
  memory: WebAssembly.Memory;
  handle: number;
  cols: number;
  rows: number;
  update(): unknown;
  getScrollbackLength(): number;
  isRowWrapped(row: number): boolean;
}

function coreCellsOf(terminal: SerializableTerminal): CoreCells | undefined {
  const core = terminal.wasmTerm as Partial<CoreCells> | undefined;
  const exports = core?.exports;
  if (
    !core ||
    !exports ||
    !(core.memory instanceof WebAssembly.Memory) ||
    typeof core.handle !== "number" ||
    typeof exports.ghostty_wasm_alloc_u8_array !== "function" ||
    typeof exports.ghostty_wasm_free_u8_array !== "function" ||
    typeof exports.ghostty_terminal_get_scrollback_line !== "function" ||
    typeof exports.ghostty_render_state_get_viewport !== "function" ||
    typeof core.getScrollbackLength !== "function" ||
    typeof core.isRowWrapped !== "function" ||
    typeof core.update !== "function"
  )
    return undefined;
  return core as CoreCells;
}

/** One row's cells in the core's memory. */
interface CellRow {
  bytes: Uint8Array;
  start: number;
  count: number;
  isWrapped: boolean;
}

/**
 * Reads a buffer's rows straight from the core's memory: its scrollback row by row, its screen in
 * one read. The library's own line and cell objects cost an object per cell, which with a full
 * scrollback takes the page about a second.
 */
function coreRows(core: CoreCells, buffer: SerializableBuffer) {
  const cols = core.cols;
  const scrollback = buffer.type === "normal" ? core.getScrollbackLength() : 0;
  const size = cols * core.rows * cellSize;
  const at = core.exports.ghostty_wasm_alloc_u8_array(size);
  let screenRead: boolean | undefined;
  const bytes = () => new Uint8Array(core.memory.buffer, at, size);
  return {
    length: scrollback + core.rows,
    row(y: number): CellRow | undefined {
      if (y < scrollback) {
        screenRead = undefined;
        const count = core.exports.ghostty_terminal_get_scrollback_line(core.handle, y, at, cols);
        return count < 0 ? undefined : { bytes: bytes(), start: 0, count: Math.min(count, cols), isWrapped: false };
      }
      const screenRow = y - scrollback;
      if (screenRead === undefined) {
        core.update();
        screenRead = core.exports.ghostty_render_state_get_viewport(core.handle, at, cols * core.rows) >= 0;
      }
      if (!screenRead) return undefined;
      return {
        bytes: bytes(),
        start: screenRow * cols * cellSize,
        count: cols,
        isWrapped: core.isRowWrapped(screenRow),
      };
    },
    free() {
      core.exports.ghostty_wasm_free_u8_array(at, size);
    },
  };
}

// What the library gives for a cell past the end of a shorter row.
const pastEnd = { code: 0, fg: 0xcccccc, bg: 0, flags: 0, width: 1 };

/**
 * Text built as UTF-16 code units in one growing array and decoded once: a megabyte of screen
 * built by adding to a string leaves the collector a string piece per character.
 */
class TextBuilder {
  private codes = new Uint16Array(1 << 16);
  length = 0;

  private room(count: number) {
    if (this.length + count > this.codes.length) this.grow(count);
  }

  private grow(count: number) {
    const grown = new Uint16Array(Math.max(this.codes.length * 2, this.length + count));
    grown.set(this.codes.subarray(0, this.length));
    this.codes = grown;
  }

  code(code: number) {
    this.room(2);
    if (code < 0x10000) {
      this.codes[this.length++] = code;
      return;
    }
    const above = code - 0x10000;
    this.codes[this.length++] = 0xd800 + (above >> 10);
    this.codes[this.length++] = 0xdc00 + (above & 0x3ff);
  }

  text(text: string) {
    this.room(text.length);
    for (let i = 0; i < text.length; i++) this.codes[this.length++] = text.charCodeAt(i);
  }

  spaces(count: number) {
    this.room(count);
    this.codes.fill(0x20, this.length, this.length + count);
    this.length += count;
  }

  toString(end = this.length): string {
    return new TextDecoder("utf-16le").decode(this.codes.subarray(0, end));
  }
}

/** `serializeRow` over the core's cells, without an object per cell; adds the same text to `out`. */
function serializeCellRow(
  cells: CellRow,
  cols: number,
  empty: Style,
  state: { last: Style },
  out: TextBuilder,
): Omit<RowText, "text"> {
  const { bytes } = cells;
  // Colours equal to the empty cell's are the default colour (-1), as `styleOf` counts them.
  const emptyFg = empty.fgMode === colorMode.rgb ? empty.fg : -2;
  const emptyBg = empty.bgMode === colorMode.rgb ? empty.bg : -2;
  const keyOf = (mode: number, color: number) => (mode === colorMode.default ? -1 : color);
  let lastFg = keyOf(state.last.fgMode, state.last.fg);
  let lastBg = keyOf(state.last.bgMode, state.last.bg);
  let lastFlags = state.last.flags;
  let pending = 0;
  let hasContent = false;
  for (let x = 0; x < cols; x++) {
    let code = pastEnd.code;
    let fg = pastEnd.fg;
    let bg = pastEnd.bg;
    let flags = styleBitsOfFlags[pastEnd.flags];
    let width = pastEnd.width;
    if (x < cells.count) {
      const o = cells.start + x * cellSize;
      code = (bytes[o] | (bytes[o + 1] << 8) | (bytes[o + 2] << 16) | (bytes[o + 3] << 24)) >>> 0;
      fg = (bytes[o + 4] << 16) | (bytes[o + 5] << 8) | bytes[o + 6];
      bg = (bytes[o + 7] << 16) | (bytes[o + 8] << 8) | bytes[o + 9];
      flags = styleBitsOfFlags[bytes[o + 10]];
      width = bytes[o + 11];
    }
    if (width === 0) continue;
    if (fg === emptyFg) fg = -1;
    if (bg === emptyBg) bg = -1;
    const blank =
      code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || (code >= 0xf000 && width === 1);
    const backgroundChanged = bg !== lastBg;
    if ((fg !== lastFg || backgroundChanged || flags !== lastFlags) && (!blank || backgroundChanged)) {
      const style: Style = {
        fg: fg < 0 ? 0 : fg,
        fgMode: fg < 0 ? colorMode.default : colorMode.rgb,
        bg: bg < 0 ? 0 : bg,
        bgMode: bg < 0 ? colorMode.default : colorMode.rgb,
        flags,
      };
      const params = styleDifference(style, state.last);
      out.spaces(pending);
      pending = 0;
      out.text(`\x1b[${params.join(";")}m`);
      state.last = style;
      lastFg = fg;
      lastBg = bg;
      lastFlags = flags;
      hasContent = true;
    }
    if (blank) {
      pending += width;
      continue;
    }
    out.spaces(pending);
    pending = 0;
    out.code(code);
    hasContent = true;
  }
  if (pending > 0 && !isDefault(state.last)) {
    out.spaces(pending);
    pending = 0;
  }
  return { trailing: pending, hasContent };
}

/**
 * One buffer's rows from its first line, then the cursor position. `cursorBelowContent` puts the
 * cursor at the start of the row after the last content instead of where the buffer has it.
 */
export function serializeBuffer(
  terminal: SerializableTerminal,
  buffer: SerializableBuffer,
  cursorBelowContent = false,
): string {
  const empty = emptyStyleOf(terminal, buffer);
  const core = coreCellsOf(terminal);
  const cells = core ? coreRows(core, buffer) : undefined;
  const length = cells ? cells.length : buffer.length;
  const fits = length <= terminal.rows;
  const state = { last: defaultStyle };
  const out = new TextBuilder();
  let trailing = 0;
  // Where the text of the last row with content ends.
  let contentEnd = 0;
  let lastContent = -1;
  try {
    for (let y = 0; y < length; y++) {
      const cellRow = cells?.row(y);
      const line = cells ? undefined : buffer.getLine(y);
      const isWrapped = (cellRow ?? line)?.isWrapped ?? false;
      if (y > 0) {
        if (isWrapped) out.spaces(trailing);
        else out.text("\r\n");
      }
      let row: Omit<RowText, "text"> = { trailing: 0, hasContent: false };
      if (cellRow) row = serializeCellRow(cellRow, terminal.cols, empty, state, out);
      else if (line) {
        const text = serializeRow(line, terminal.cols, empty, state);
        out.text(text.text);
        row = text;
      }
      if (row.hasContent) {
        lastContent = y;
        contentEnd = out.length;
      }
      trailing = row.trailing;
    }
  } finally {
    cells?.free();
  }
  let text = out.toString(fits ? contentEnd : out.length);
  if (!isDefault(state.last)) text += "\x1b[0m";

  // The screen is the last `rows` lines of the buffer. Written whole, the buffer ends on the screen's
  // last row; cut after its last content, it starts at the top of the screen.
  if (cursorBelowContent)
    return text + cursorSequence(Math.min(terminal.rows, fits ? lastContent + 2 : terminal.rows), 0);
  const screenTop = Math.max(0, length - terminal.rows);
  const cursorLine = screenTop + buffer.cursorY;
  const row = fits ? cursorLine + 1 : buffer.cursorY + 1;
  return text + cursorSequence(row, buffer.cursorX);
}

/** The whole saved screen: the normal buffer, then the alternate one when it is shown. */
export function serializeTerminal(terminal: SerializableTerminal): string {
  if (terminal.buffer.active.type !== "alternate") return serializeBuffer(terminal, terminal.buffer.normal);
  const core = terminal.wasmTerm;
  // ghostty-web reads only the shown screen, so the normal screen is shown for a moment; mode 47
  // switches screens without clearing either. The normal screen's own cursor is out of reach then
  // (the switch carries the full-screen one over, and the program's exit restores the one saved on
  // entry), so it goes below the content, where a shell's next prompt belongs.
  let normal = "";
  if (core) {
    core.write("\x1b[?47l");
    try {
      normal = serializeBuffer(terminal, terminal.buffer.normal, true);
    } finally {
      core.write("\x1b[?47h");
    }
  } else {
    normal = serializeBuffer(terminal, terminal.buffer.normal);
  }
  return `${normal}\x1b[?1049h\x1b[H${serializeBuffer(terminal, terminal.buffer.alternate)}`;
}

/** Emulator add-on that serialises the screen for a later replay. */
export class SerializeAddon {
  private terminal: SerializableTerminal | undefined;

  activate(terminal: unknown): void {
    this.terminal = terminal as SerializableTerminal;
  }

  dispose(): void {
    this.terminal = undefined;
  }

  serialize(): string {
    if (!this.terminal) throw new Error("Cannot use addon until it has been loaded");
    return serializeTerminal(this.terminal);
  }
}
