import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Code } from "../code/code";
import { splitLines } from "../code/lines";
import { Diff } from "./diff";
import { diffHunks, splitRows } from "./rows";

afterEach(cleanup);

const numbered = (count: number) => Array.from({ length: count }, (_, index) => `line ${index + 1}`).join("\n") + "\n";
const compact = (rows: ReturnType<typeof diffHunks>[number]["rows"]) =>
  rows.map((row) => `${row.type === "context" ? " " : row.type === "change-addition" ? "+" : "-"}${row.oldLine ?? "."}:${row.newLine ?? "."} ${row.text}`);

describe("line diff", () => {
  it.each<[string, unknown, unknown, string[][]]>([
    ["identical texts", "a\nb\n", "a\nb\n", []],
    ["one changed line", "a\nb\nc\n", "a\nB\nc\n", [[" 1:1 a", "-2:. b", "+.:2 B", " 3:3 c"]]],
    ["a new file", "", "x\ny\n", [["+.:1 x", "+.:2 y"]]],
    ["a deleted file", "x\n", "", [["-1:. x"]]],
    ["a missing final line feed", "a\nb", "a\nb\n", [[" 1:1 a", "-2:. b", "+.:2 b"]]],
  ])("%s", (_name, before, after, hunks) => {
    const text = (value: unknown) => (typeof value === "string" ? value : "");
    expect(diffHunks(text(before), text(after)).map((hunk) => compact(hunk.rows))).toEqual(hunks);
  });

  it.each([
    ["a new file", "", "x\n"],
    ["a change on the first line", "a\nb\n", "A\nb\n"],
    ["a line added at the top", "a\n", "z\na\n"],
  ])("%s has no hidden lines before its hunk", (_name, before, after) => {
    expect(diffHunks(before, after).map((hunk) => hunk.hiddenBefore)).toEqual([0]);
  });

  it("far-apart changes become separate hunks, with the unchanged lines between them counted", () => {
    const before = numbered(30);
    const after = before.replace("line 2\n", "line two\n").replace("line 25\n", "line twenty-five\n");
    const hunks = diffHunks(before, after);
    expect(hunks.map((hunk) => hunk.hiddenBefore)).toEqual([0, 16]);
    expect(hunks[1].rows[0]).toMatchObject({ type: "context", oldLine: 22, newLine: 22 });
  });

  it("side by side pairs each deletion with the addition that replaces it", () => {
    const [hunk] = diffHunks("a\nb\nc\n", "a\nB\nC\nD\n");
    expect(splitRows(hunk.rows).map((pair) => [pair.left?.text ?? null, pair.right?.text ?? null])).toEqual([
      ["a", "a"],
      ["b", "B"],
      ["c", "C"],
      [null, "D"],
    ]);
  });
});

describe("Diff view", () => {
  it("draws unified rows with both line numbers and calls back once drawn", async () => {
    const onRendered = vi.fn();
    const { container } = render(() => (
      <Diff before={{ name: "a.ts", contents: "a\nb\n" }} after={{ name: "a.ts", contents: "a\nc\n" }} onRendered={onRendered} />
    ));
    const rows = [...container.querySelectorAll("[data-line-type]")];
    expect(rows.map((row) => [...row.querySelectorAll("[data-column-number]")].map((cell) => cell.textContent))).toEqual([
      ["1", "1"],
      ["2", ""],
      ["", "2"],
    ]);
    expect(container.querySelector('[data-component="diff"]')?.getAttribute("data-type")).toBe("unified");
    await vi.waitFor(() => expect(onRendered).toHaveBeenCalledTimes(1));
  });

  it("contents that are not text count as an empty file", () => {
    const { container } = render(() => <Diff before={{ name: "a", contents: null }} after={{ name: "a", contents: "x\n" }} diffStyle="split" />);
    expect(container.querySelector('[data-component="diff"]')?.getAttribute("data-type")).toBe("split");
    expect([...container.querySelectorAll('[data-line-type="change-addition"]')].map((row) => row.textContent)).toEqual(["1+x"]);
  });
});

describe("Code view", () => {
  it.each([
    ["a\nb\n", 2],
    ["a\nb", 2],
    ["", 1],
    ["\n\n", 2],
  ])("%j has %i lines", (text, count) => {
    expect(splitLines(text)).toHaveLength(count);
  });

  it.each([
    [{ start: 2, end: 3 }, ["2", "3"]],
    [{ start: 3, end: 2 }, ["2", "3"]],
    [{ start: 0, end: 3 }, []],
    [{ start: 2, end: 9 }, []],
  ])("selection %j marks lines %j", (selectedLines, marked) => {
    const { container } = render(() => <Code file={{ name: "a", contents: "a\nb\nc\nd\n" }} selectedLines={selectedLines} />);
    expect([...container.querySelectorAll("[data-selected-line]")].map((row) => row.getAttribute("data-line"))).toEqual(marked);
  });

  it("marks commented lines and reports a clicked line number when selection is on", () => {
    const onLineSelected = vi.fn();
    const { container } = render(() => (
      <Code
        file={{ name: "a", contents: "a\nb\nc\n" }}
        commentedLines={[{ start: 0, end: 1 }]}
        enableLineSelection
        onLineSelected={onLineSelected}
      />
    ));
    expect([...container.querySelectorAll("[data-comment-selected]")].map((row) => row.getAttribute("data-line"))).toEqual(["1"]);
    fireEvent.click(container.querySelector('[data-line="3"] [data-column-number]')!);
    expect(onLineSelected).toHaveBeenCalledWith({ start: 3, end: 3 });
  });
});
