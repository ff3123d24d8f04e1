import { cleanup, fireEvent, render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { SelectedLineRange } from "../code/lines";
import type { DiffProps } from "../diff/diff";
import { DiffComponentProvider } from "../diff/context";
import { anchorTop, changeKind, initialOpen, selectionLabel, selectionPreview, splitPath } from "./rules";
import { SessionReview, type SessionReviewProps } from "./session-review";

afterEach(cleanup);

describe("review rules", () => {
  it.each<[SelectedLineRange, string]>([
    [{ start: 5, end: 5 }, "line 5"],
    [{ start: 7, end: 3 }, "lines 3-7"],
    [{ start: 3, end: 7, side: "deletions", endSide: "additions" }, "lines 3-7"],
  ])("%j is labelled %s", (range, label) => expect(selectionLabel(range)).toBe(label));

  const numbered = (prefix: string) =>
    Array.from({ length: 9 }, (_, index) => `${prefix}${index + 1}`).join("\n") + "\n";

  it.each<[string, { before?: unknown; after?: unknown }, SelectedLineRange, string | undefined]>([
    [
      "new side: its first two lines",
      { before: numbered("old "), after: numbered("new ") },
      { start: 7, end: 3 },
      "new 3\nnew 4",
    ],
    [
      "a range ending on the old side reads the old text",
      { before: numbered("old "), after: "" },
      { start: 2, end: 2, side: "deletions" },
      "old 2",
    ],
    [
      "the end side wins over the start side",
      { before: numbered("old "), after: numbered("new ") },
      { start: 1, end: 2, side: "additions", endSide: "deletions" },
      "old 1\nold 2",
    ],
    ["an empty side gives none", { before: "x\n", after: "" }, { start: 1, end: 1 }, undefined],
    ["a range past the end gives none", { after: "a\n" }, { start: 5, end: 6 }, undefined],
    ["text that is not a string counts as empty", { after: { content: "a" } }, { start: 1, end: 1 }, undefined],
  ])("preview: %s", (_name, diff, range, preview) => expect(selectionPreview(diff, range)).toBe(preview));

  it("open entries start as all files up to ten, else none", () => {
    const files = (count: number) => Array.from({ length: count }, (_, index) => ({ file: `f${index}.ts` }));
    expect(initialOpen(files(10))).toHaveLength(10);
    expect(initialOpen(files(11))).toEqual([]);
  });

  it("marks created and removed files, counts the others; centres the button on its row", () => {
    expect([
      changeKind({ before: "", after: "a" }),
      changeKind({ before: "a", after: "" }),
      changeKind({ before: "a", after: "b" }),
    ]).toEqual(["added", "removed", "changed"]);
    expect(anchorTop({ top: 148, height: 24 }, 100)).toBe(50);
    expect(anchorTop({ top: 148, height: 12 }, 100)).toBe(48);
    expect(splitPath("src/lib/a.ts")).toEqual({ directory: "src/lib/", name: "a.ts" });
    expect(splitPath("a.ts")).toEqual({ name: "a.ts" });
  });
});

// A diff view that draws one row per new line and lets the test end selection gestures.
const views = new Map<string, DiffProps>();
function FakeDiff(props: DiffProps) {
  views.set(props.after.name, props);
  const lines = () =>
    typeof props.after.contents === "string" ? props.after.contents.split("\n").filter(Boolean) : [];
  return (
    <div
      data-component="diff"
      data-selectable={props.enableLineSelection ? "" : undefined}
      data-selected-range={JSON.stringify(props.selectedLines ?? null)}
    >
      {lines().map((line) => (
        <div data-line-text>{line}</div>
      ))}
    </div>
  );
}

const diffs = [
  { file: "src/a.ts", before: "one\ntwo\nthree\n", after: "one\nTWO\nthree\nfour\n", additions: 2, deletions: 1 },
  { file: "b.md", before: "", after: "# new\n", additions: 1, deletions: 0 },
];

function renderReview(props: Partial<SessionReviewProps> = {}) {
  views.clear();
  return render(() => (
    <DiffComponentProvider component={FakeDiff}>
      <SessionReview diffs={diffs} {...props} />
    </DiffComponentProvider>
  ));
}

const itemOpen = (container: HTMLElement, file: string) =>
  container.querySelector(`[data-file="${file}"]`)?.hasAttribute("data-expanded") ?? false;

describe("SessionReview", () => {
  it("lists the files with their marks, and expands or collapses them all", async () => {
    const onOpenChange = vi.fn();
    const { container, getByText } = renderReview({ onOpenChange });
    expect(container.querySelector('[data-file="src/a.ts"] [data-slot="session-review-directory"]')?.textContent).toBe(
      "\u2066src/\u2069",
    );
    expect(container.querySelector('[data-file="b.md"] [data-slot="session-review-directory"]')).toBeNull();
    expect(
      container.querySelector('[data-file="b.md"] [data-slot="session-review-change-mark"]')?.getAttribute("data-type"),
    ).toBe("added");
    expect(itemOpen(container, "src/a.ts") && itemOpen(container, "b.md")).toBe(true);

    fireEvent.click(getByText("Collapse all"));
    expect(onOpenChange).toHaveBeenLastCalledWith([]);
    await waitFor(() => expect(itemOpen(container, "src/a.ts")).toBe(false));
    fireEvent.click(getByText("Expand all"));
    expect(onOpenChange).toHaveBeenLastCalledWith(["src/a.ts", "b.md"]);
  });

  it("a review shown before its diffs arrive opens them as they come, up to ten", async () => {
    const [shown, setShown] = createSignal<typeof diffs>([]);
    const { container } = render(() => (
      <DiffComponentProvider component={FakeDiff}>
        <SessionReview diffs={shown()} />
      </DiffComponentProvider>
    ));
    setShown(diffs);
    await waitFor(() => expect(itemOpen(container, "src/a.ts") && itemOpen(container, "b.md")).toBe(true));
    // The first choice stays: a file that arrives later starts closed.
    setShown([...diffs, { file: "c.txt", before: "", after: "c\n", additions: 1, deletions: 0 }]);
    await waitFor(() => expect(container.querySelector('[data-file="c.txt"]')).not.toBeNull());
    expect([itemOpen(container, "src/a.ts"), itemOpen(container, "c.txt")]).toEqual([true, false]);
  });

  it("without a comment handler the diffs cannot be selected and no editor opens", () => {
    const { container } = renderReview();
    expect(container.querySelector("[data-selectable]")).toBeNull();
    views.get("src/a.ts")!.onLineSelectionEnd?.({ start: 2, end: 2 });
    expect(container.querySelector('[data-variant="editor"]')).toBeNull();
  });

  it("a finished selection opens the editor; blanks cannot be sent; Enter sends the trimmed text with its preview", async () => {
    const onLineComment = vi.fn();
    const { container } = renderReview({ onLineComment });
    const view = views.get("src/a.ts")!;
    expect(view.enableLineSelection).toBe(true);
    view.onLineSelectionEnd?.({ start: 4, end: 2, side: "additions" });

    const editor = container.querySelector<HTMLElement>(
      '[data-file="src/a.ts"] [data-component="line-comment"][data-variant="editor"]',
    )!;
    expect(editor.querySelector('[data-slot="line-comment-editor-label"]')?.textContent).toBe(
      "Commenting on lines 2-4",
    );
    const textarea = editor.querySelector("textarea")!;
    await waitFor(() => expect(document.activeElement).toBe(textarea));
    const submit = [...editor.querySelectorAll("button")].find((button) => button.textContent === "Comment")!;

    fireEvent.input(textarea, { target: { value: "   " } });
    expect(submit.disabled).toBe(true);
    fireEvent.keyDown(textarea, { key: "Enter" });
    expect(onLineComment).not.toHaveBeenCalled();

    fireEvent.input(textarea, { target: { value: "  rename this \n" } });
    expect(submit.disabled).toBe(false);
    fireEvent.keyDown(textarea, { key: "Enter", shiftKey: true });
    expect(onLineComment).not.toHaveBeenCalled();
    fireEvent.keyDown(textarea, { key: "Enter" });
    expect(onLineComment).toHaveBeenCalledWith({
      file: "src/a.ts",
      selection: { start: 4, end: 2, side: "additions" },
      comment: "rename this",
      preview: "TWO\nthree",
    });
    expect(container.querySelector('[data-variant="editor"]')).toBeNull();
  });

  it("Escape cancels the editor and keeps the selected lines", () => {
    const { container } = renderReview({ onLineComment: vi.fn() });
    views.get("src/a.ts")!.onLineSelectionEnd?.({ start: 1, end: 1 });
    fireEvent.keyDown(container.querySelector("textarea")!, { key: "Escape" });
    expect(container.querySelector('[data-variant="editor"]')).toBeNull();
    expect(
      JSON.parse(
        container.querySelector('[data-file="src/a.ts"] [data-component="diff"]')!.getAttribute("data-selected-range")!,
      ),
    ).toEqual({
      start: 1,
      end: 1,
    });
  });

  it("a comment shows its button, opens on click with its text and label, and focusing it opens its collapsed file", async () => {
    const comments = [{ id: "c1", file: "src/a.ts", selection: { start: 5, end: 5 }, comment: "why?\nreally" }];
    const [focus, setFocus] = createSignal<{ file: string; id: string } | undefined>();
    const onFocusedCommentChange = vi.fn((value) => setFocus(value));
    const [open, setOpen] = createSignal<string[]>([]);
    const onOpenChange = vi.fn((files: string[]) => setOpen(files));
    views.clear();
    const { container } = render(() => (
      <DiffComponentProvider component={FakeDiff}>
        <SessionReview
          diffs={diffs}
          open={open()}
          onOpenChange={onOpenChange}
          comments={comments}
          onLineComment={vi.fn()}
          focusedComment={focus()}
          onFocusedCommentChange={onFocusedCommentChange}
        />
      </DiffComponentProvider>
    ));
    setFocus({ file: "src/a.ts", id: "c1" });
    expect(onOpenChange).toHaveBeenCalledWith(["src/a.ts"]);
    await waitFor(() => expect(onFocusedCommentChange).toHaveBeenCalledWith(undefined));
    expect(views.get("src/a.ts")?.selectedLines).toEqual({ start: 5, end: 5 });
    expect(views.get("src/a.ts")?.commentedLines).toEqual([{ start: 5, end: 5 }]);

    const anchor = container.querySelector<HTMLElement>('[data-comment-id="c1"]')!;
    // jsdom has no layout: the rows are not found, so the button stays hidden until placed.
    expect(anchor.style.opacity).toBe("0");
    expect(anchor.hasAttribute("data-open")).toBe(true);
    expect(anchor.querySelector('[data-slot="line-comment-text"]')?.textContent).toBe("why?\nreally");
    expect(anchor.querySelector('[data-slot="line-comment-label"]')?.textContent).toBe("Comment on line 5");
    fireEvent.click(anchor.querySelector('[data-slot="line-comment-button"]')!);
    expect(anchor.hasAttribute("data-open")).toBe(false);
  });
});
