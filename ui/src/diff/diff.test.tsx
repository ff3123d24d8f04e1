import { cleanup, render, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { Code } from "../code/code";
import { CodePlaceholder } from "../code/placeholder";
import {
  COMMENT_MARK,
  findRow,
  markCodeComments,
  markDiffComments,
  markerRow,
  rowIndexOf,
  shadowOf,
} from "../code/dom";
import {
  dragRange,
  lineCount,
  normalizeCodeSelection,
  normalizeDiffSelection,
  rowCount,
  type SelectedLineRange,
} from "../code/lines";
import { createDefaultOptions, getWorkerPool } from "../code/options";
import { Diff } from "./diff";

beforeAll(() => {
  // jsdom has no layout; the library only watches sizes.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

afterEach(cleanup);

describe("line counts", () => {
  it.each([
    ["", 1],
    ["a", 1],
    ["a\n", 1],
    ["a\nb", 2],
    ["a\nb\n", 2],
    ["a\n\n", 2],
  ])("%j has %i lines", (text, count) => expect(lineCount(text)).toBe(count));

  it.each([
    ["", 1],
    ["a", 1],
    ["a\n", 2],
    ["a\nb\n", 3],
  ])("%j is drawn in %i rows", (text, count) => expect(rowCount(text)).toBe(count));
});

describe("diff selection hand-over", () => {
  // Rows of a split view: old line 10 sits on row 1, new line 12 on row 4, new line 3 nowhere.
  const rows: Record<string, number> = { "deletions:10": 1, "additions:12": 4, "additions:5": 1, "deletions:5": 1 };
  const rowIndex = (line: number, side: string) => rows[`${side}:${line}`];

  it.each<[string, SelectedLineRange | null, boolean, ReturnType<typeof normalizeDiffSelection>]>([
    ["no range clears", null, true, { kind: "apply", range: null }],
    [
      "rows in order stay as given",
      { start: 5, end: 12, side: "additions" },
      true,
      { kind: "apply", range: { start: 5, end: 12, side: "additions" } },
    ],
    [
      "a range drawn upwards across sides is swapped with its sides",
      { start: 12, end: 10, side: "additions", endSide: "deletions" },
      true,
      { kind: "apply", range: { start: 10, end: 12, side: "deletions", endSide: "additions" } },
    ],
    [
      "a missing side means the new file",
      { start: 12, end: 12 },
      true,
      { kind: "apply", range: { start: 12, end: 12, side: "additions" } },
    ],
    ["a line without a row is dropped once rows exist", { start: 3, end: 5 }, true, { kind: "clear" }],
    ["a line without a row waits while nothing is drawn", { start: 3, end: 5 }, false, { kind: "pending" }],
  ])("%s", (_name, range, hasRows, outcome) =>
    expect(normalizeDiffSelection(range, rowIndex, hasRows)).toEqual(outcome),
  );
});

describe("file selection hand-over", () => {
  const view = {
    rendered: true,
    lineCount: 10,
    hasRow: (line: number) => line >= 1 && line <= 10,
    hasDeletions: false,
  };

  it.each<[string, SelectedLineRange | null, Partial<typeof view>, ReturnType<typeof normalizeCodeSelection>]>([
    ["waits until every line is drawn", { start: 1, end: 2 }, { rendered: false }, { kind: "pending" }],
    ["no range clears", null, {}, { kind: "apply", range: null }],
    ["lines 0 to 3 clear", { start: 0, end: 3 }, {}, { kind: "clear" }],
    ["past the last line clears", { start: 8, end: 11 }, {}, { kind: "clear" }],
    [
      "a range with an end side loses its sides",
      { start: 2, end: 4, side: "additions", endSide: "deletions" },
      {},
      { kind: "apply", range: { start: 2, end: 4 } },
    ],
    [
      "the old side is dropped where the view has none",
      { start: 4, end: 2, side: "deletions" },
      {},
      { kind: "apply", range: { start: 4, end: 2 } },
    ],
    [
      "an ordinary range is given unchanged",
      { start: 4, end: 2, side: "additions" },
      {},
      { kind: "apply", range: { start: 4, end: 2, side: "additions" } },
    ],
  ])("%s", (_name, range, override, outcome) =>
    expect(normalizeCodeSelection(range, { ...view, ...override })).toEqual(outcome),
  );

  it("a drag keeps the sides in a diff and orders the lines in a file view", () => {
    expect(dragRange("diff", { line: 7, side: "additions" }, { line: 3, side: "deletions" })).toEqual({
      start: 7,
      end: 3,
      side: "additions",
      endSide: "deletions",
    });
    expect(dragRange("code", { line: 7 }, { line: 3 })).toEqual({ start: 3, end: 7 });
  });
});

describe("shared options", () => {
  it("split views get word emphasis, other styles none; every view wraps with the Fernwick theme and no header", () => {
    expect(createDefaultOptions("split")).toMatchObject({ diffStyle: "split", lineDiffType: "word-alt" });
    expect(createDefaultOptions(undefined)).toMatchObject({
      theme: "Fernwick",
      themeType: "system",
      diffStyle: "unified",
      lineDiffType: "none",
      overflow: "wrap",
      diffIndicators: "bars",
      expansionLineCount: 20,
      maxLineDiffLength: 1000,
      tokenizeMaxLineLength: 1000,
      disableFileHeader: true,
    });
    expect(createDefaultOptions("split").unsafeCSS).toContain('[data-color-scheme="dark"]');
  });

  it("no worker pool exists where workers cannot start", () => {
    expect(typeof Worker).toBe("undefined");
    expect(getWorkerPool("split")).toBeUndefined();
  });
});

// The screen structure the library draws for a split diff of "a b c" against "a B c d", with an
// annotation row under new line 2.
function splitFixture() {
  const host = document.createElement("div");
  host.innerHTML = `<pre data-diff data-diff-type="split">
    <code data-code data-deletions>
      <div data-gutter><div data-column-number="1" data-line-type="context" data-line-index="0,0"></div><div data-column-number="2" data-line-type="change-deletion" data-line-index="1,1"></div></div>
      <div data-content>
        <div data-line="1" data-alt-line="1" data-line-type="context" data-line-index="0,0">a</div>
        <div data-line="2" data-line-type="change-deletion" data-line-index="1,1">b</div>
        <div data-line="3" data-alt-line="3" data-line-type="context" data-line-index="3,2">c</div>
      </div>
    </code>
    <code data-code data-additions>
      <div data-content>
        <div data-line="1" data-alt-line="1" data-line-type="context" data-line-index="0,0">a</div>
        <div data-line="2" data-line-type="change-addition" data-line-index="2,1">B</div>
        <div data-line-annotation="0,1"></div>
        <div data-line="3" data-alt-line="3" data-line-type="context" data-line-index="3,2">c</div>
        <div data-line="4" data-line-type="change-addition" data-line-index="4,3">d</div>
      </div>
    </code>
  </pre>`;
  return host;
}

describe("rows on screen", () => {
  it("finds a line on its side and takes the split index in a split view", () => {
    const host = splitFixture();
    const deleted = findRow(host, 2, "deletions")!;
    const added = findRow(host, 2, "additions")!;
    expect(deleted.textContent).toBe("b");
    expect(added.textContent).toBe("B");
    expect(rowIndexOf(added, true)).toBe(1);
    expect(rowIndexOf(added, false)).toBe(2);
    // A context row answers for either side.
    expect(findRow(host, 3, "deletions")?.textContent).toBe("c");
  });

  it("a comment on the old side marks the rows of both columns between its rows, and the annotation below", () => {
    const host = splitFixture();
    markDiffComments(host, [{ start: 2, end: 3, side: "deletions" }]);
    const marked = [...host.querySelectorAll(`[${COMMENT_MARK}]`)].map(
      (row) =>
        `${row.closest("[data-code]")!.hasAttribute("data-deletions") ? "old" : "new"}:${row.getAttribute("data-line") ?? row.getAttribute("data-column-number") ?? "annotation"}`,
    );
    expect(marked.sort()).toEqual(["new:2", "new:3", "new:annotation", "old:2", "old:2", "old:3"].sort());
    markDiffComments(host, []);
    expect(host.querySelector(`[${COMMENT_MARK}]`)).toBeNull();
  });

  it("a range with an end outside the drawn rows marks the drawn rows of its lines on its side; across sides it marks none", () => {
    const host = splitFixture();
    const marked = () =>
      [...host.querySelectorAll(`[${COMMENT_MARK}]`)]
        .map(
          (row) =>
            `${row.closest("[data-code]")!.hasAttribute("data-deletions") ? "old" : "new"}:${row.getAttribute("data-line") ?? row.getAttribute("data-column-number") ?? "annotation"}`,
        )
        .sort();
    markDiffComments(host, [{ start: 2, end: 40, side: "additions" }]);
    expect(marked()).toEqual(["new:2", "new:annotation", "new:3", "new:4", "old:2", "old:2", "old:3"].sort());
    markDiffComments(host, [{ start: 40, end: 3, side: "deletions", endSide: "additions" }]);
    expect(marked()).toEqual([]);
  });

  it("file views mark the lines of each range from line 1 at the lowest", () => {
    const host = document.createElement("div");
    host.innerHTML = [1, 2, 3, 4].map((line) => `<div data-line="${line}" data-line-type="context"></div>`).join("");
    markCodeComments(host, [{ start: 2, end: -1 }]);
    expect([...host.querySelectorAll(`[${COMMENT_MARK}]`)].map((row) => row.getAttribute("data-line"))).toEqual([
      "1",
      "2",
    ]);
  });

  it("the marker of a range is its end row on the end's side, else its start row", () => {
    const host = splitFixture();
    expect(markerRow(host, { start: 1, end: 2, side: "additions" })?.textContent).toBe("B");
    expect(markerRow(host, { start: 2, end: 9, side: "deletions" })?.textContent).toBe("b");
    expect(markerRow(host, { start: 8, end: 9 })).toBeUndefined();
  });
});

describe("Diff and Code on the viewer library", () => {
  const before = "const a = 1;\nconst b = 2;\nconst c = 3;\n";
  const after = "const a = 1;\nconst b = 20;\nconst c = 3;\nconst d = 4;\n";

  it("draws both sides of a split diff, then applies a selection given before it was drawn and reports it drawn", async () => {
    const onRendered = vi.fn();
    const { container } = render(() => (
      <Diff
        diffStyle="split"
        before={{ name: "a.ts", contents: before }}
        after={{ name: "a.ts", contents: after }}
        selectedLines={{ start: 4, end: 2, side: "additions" }}
        onRendered={onRendered}
      />
    ));
    const root = container.querySelector<HTMLElement>('[data-component="diff"]')!;
    expect(root.style.getPropertyValue("--diffs-line-height")).toBe("24px");
    await waitFor(() => expect(onRendered).toHaveBeenCalled(), { timeout: 50_000 });
    const shadow = shadowOf(root)!;
    expect([...shadow.querySelectorAll("[data-deletions] [data-line]")].map((row) => row.textContent)).toEqual([
      "const a = 1;",
      "const b = 2;",
      "const c = 3;",
    ]);
    expect(shadow.querySelector("[data-additions] [data-line='4']")?.textContent).toBe("const d = 4;");
    await waitFor(() =>
      expect(
        [...shadow.querySelectorAll("[data-additions] [data-line][data-selected-line]")].map((row) =>
          row.getAttribute("data-line"),
        ),
      ).toEqual(["2", "3", "4"]),
    );
  });

  it.each(["code", "diff"] as const)(
    "a %s view shows a character that reorders the line after it by its name, on the line it stands in",
    async (kind) => {
      const hidden = "const b = 2;\nrun(\u202Ecod.exe);\n";
      const onRendered = vi.fn();
      const { container } = render(() =>
        kind === "code" ? (
          <Code file={{ name: "a.ts", contents: hidden }} onRendered={onRendered} />
        ) : (
          <Diff
            diffStyle="split"
            before={{ name: "a.ts", contents: "const b = 2;\n" }}
            after={{ name: "a.ts", contents: hidden }}
            onRendered={onRendered}
          />
        ),
      );
      await waitFor(() => expect(onRendered).toHaveBeenCalled(), { timeout: 50_000 });
      const shadow = shadowOf(container.querySelector<HTMLElement>(`[data-component="${kind}"]`)!)!;
      const line = shadow.querySelector(`${kind === "diff" ? "[data-additions] " : ""}[data-line='2']`);
      expect(line?.textContent).toBe("run(<U+202E>cod.exe);");
      expect(shadow.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
    },
  );

  it("a code view keeps the place of its rows, from its placeholder on, until they are drawn", async () => {
    const file = { name: "a.ts", contents: after };
    const placeholder = render(() => <CodePlaceholder file={file} />).container.querySelector<HTMLElement>(
      '[data-component="code"]',
    )!;
    const onRendered = vi.fn();
    const { container } = render(() => <Code file={file} onRendered={onRendered} />);
    const root = container.querySelector<HTMLElement>('[data-component="code"]')!;
    for (const view of [placeholder, root]) {
      expect(view.hasAttribute("data-drawing")).toBe(true);
      expect([view.style.getPropertyValue("--code-rows"), view.style.getPropertyValue("--diffs-line-height")]).toEqual([
        "5",
        "24px",
      ]);
    }
    await waitFor(() => expect(onRendered).toHaveBeenCalledTimes(1), { timeout: 50_000 });
    // Four lines and the empty one after the final line feed.
    expect(shadowOf(root)!.querySelectorAll("[data-line]").length).toBe(5);
    expect(root.hasAttribute("data-drawing")).toBe(false);
  });

  it.each(["unified", "split"] as const)(
    "a %s diff keeps the place of the rows it draws until they are drawn",
    async (diffStyle) => {
      const onRendered = vi.fn();
      const { container } = render(() => (
        <Diff
          diffStyle={diffStyle}
          before={{ name: "a.ts", contents: before }}
          after={{ name: "a.ts", contents: after }}
          onRendered={onRendered}
        />
      ));
      const root = container.querySelector<HTMLElement>('[data-component="diff"]')!;
      expect(root.hasAttribute("data-drawing")).toBe(true);
      const reserved = Number(root.style.getPropertyValue("--code-rows"));
      await waitFor(() => expect(onRendered).toHaveBeenCalledTimes(1), { timeout: 50_000 });
      const shadow = shadowOf(root)!;
      // A split diff draws its rows side by side: the place is that of the longer column.
      const columns = diffStyle === "split" ? ["[data-deletions]", "[data-additions]"] : [""];
      const drawn = Math.max(
        ...columns.map((column) => shadow.querySelectorAll(`${column} [data-line]`.trim()).length),
      );
      expect(reserved).toBe(drawn);
      expect(root.hasAttribute("data-drawing")).toBe(false);
      expect(root.style.getPropertyValue("--code-rows")).toBe("");
    },
  );

  it("marks commented lines and follows the page's colour scheme without drawing again", async () => {
    const onRendered = vi.fn();
    const { container } = render(() => (
      <Code file={{ name: "a.ts", contents: after }} commentedLines={[{ start: 3, end: 2 }]} onRendered={onRendered} />
    ));
    await waitFor(() => expect(onRendered).toHaveBeenCalledTimes(1), { timeout: 50_000 });
    const root = container.querySelector<HTMLElement>('[data-component="code"]')!;
    const shadow = shadowOf(root)!;
    await waitFor(() =>
      expect(
        [...shadow.querySelectorAll(`[data-line][${COMMENT_MARK}]`)].map((row) => row.getAttribute("data-line")),
      ).toEqual(["2", "3"]),
    );
    document.documentElement.setAttribute("data-color-scheme", "dark");
    await waitFor(() => expect(root.querySelector("diffs-container")?.getAttribute("data-color-scheme")).toBe("dark"));
    document.documentElement.removeAttribute("data-color-scheme");
    await waitFor(() => expect(root.querySelector("diffs-container")?.hasAttribute("data-color-scheme")).toBe(false));
    expect(onRendered).toHaveBeenCalledTimes(1);
  });
});
