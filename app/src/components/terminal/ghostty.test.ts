import * as ghosttyWeb from "ghostty-web";
import { beforeAll, describe, expect, it } from "vitest";
import { coresOf } from "./ghostty";
import { compiledCore } from "./emulator-test-support";

// The real WebAssembly core, as the terminal panel runs it: a terminal is opened, written to and
// disposed, then the next one is opened on a core from the same loaded emulator.
let newCore: () => Promise<InstanceType<typeof ghosttyWeb.Ghostty>>;

beforeAll(async () => {
  newCore = coresOf(ghosttyWeb, await compiledCore());
});

function everyLine(term: ReturnType<InstanceType<typeof ghosttyWeb.Ghostty>["createTerminal"]>): string[] {
  const text = (cells: Array<{ codepoint: number }> | null) =>
    (cells ?? [])
      .map((cell) => (cell.codepoint ? String.fromCodePoint(cell.codepoint) : " "))
      .join("")
      .trimEnd();
  const lines: string[] = [];
  for (let i = 0; i < term.getScrollbackLength(); i++) lines.push(text(term.getScrollbackLine(i)));
  for (let y = 0; y < term.rows; y++) lines.push(text(term.getLine(y)));
  return lines;
}

describe("terminal cores", () => {
  it.each([
    { what: "a few lines", cols: 80, rows: 24, lines: 5 },
    { what: "a full screen", cols: 80, rows: 24, lines: 100 },
    { what: "pages of scrollback", cols: 120, rows: 40, lines: 3000 },
  ])("a new terminal shows nothing of a closed one ($what)", async ({ cols, rows, lines }) => {
    const closed = (await newCore()).createTerminal(cols, rows, { scrollbackLimit: 11_000_000 });
    let output = "";
    for (let i = 0; i < lines; i++) output += `secret ${i} \x1b[31mred\x1b[0m\r\n`;
    closed.write(output);
    closed.free();

    const next = (await newCore()).createTerminal(cols, rows, { scrollbackLimit: 11_000_000 });
    expect(everyLine(next).filter(Boolean)).toEqual([]);
    // Rows the new terminal gets as it scrolls are blank too.
    output = "";
    for (let i = 0; i < 2000; i++) output += `n${i}\r\n`;
    next.write(output);
    expect(everyLine(next).filter((line) => line && !/^n\d+$/.test(line))).toEqual([]);
    next.free();
  });

  it("gives each terminal memory of its own", async () => {
    const memoryOf = (core: unknown) => (core as { memory: WebAssembly.Memory }).memory;
    const [first, second] = await Promise.all([newCore(), newCore()]);
    expect(memoryOf(first)).toBeInstanceOf(WebAssembly.Memory);
    expect(memoryOf(first)).not.toBe(memoryOf(second));
  });
});
