import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import type { PromptPart } from "../../context/prompt/prompt";
import { memoryFiles } from "../../utils/memory-files";
import { globalStoreFile } from "../../utils/persist";
import {
  addHistoryEntry,
  arrowNavigates,
  browseHistory,
  createPromptHistory,
  historyLimit,
  type BrowseState,
} from "./history";

const prompt = (content: string): PromptPart[] => [{ type: "text", content, start: 0, end: content.length }];
const image: PromptPart = {
  type: "image",
  id: "i1",
  filename: "a.png",
  mime: "image/png",
  dataUrl: "data:image/png;base64,AA",
};

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("persisted history lists", () => {
  it.each([
    ["normal", "prompt-history"],
    ["shell", "prompt-history-shell"],
  ] as const)("the %s list is stored under %s in the global store as {entries}", async (mode, key) => {
    const files = memoryFiles();
    const history = createRoot(() => createPromptHistory(files));
    await settle();
    history.add(mode, prompt("ls -la"));
    await settle();
    const stored = files.dump(globalStoreFile);
    expect(JSON.parse(stored[key])).toEqual({ entries: [prompt("ls -la")] });
    const other = mode === "normal" ? "prompt-history-shell" : "prompt-history";
    expect(stored[other] === undefined || JSON.parse(stored[other]).entries.length === 0).toBe(true);
  });

  it.each([
    ["prompt-history.v1", "prompt-history", "normal"],
    ["prompt-history-shell.v1", "prompt-history-shell", "shell"],
  ] as const)("moves %s to %s once", async (legacy, key, mode) => {
    const old = JSON.stringify({ entries: [prompt("from before")] });
    const files = memoryFiles({ "default.dat": { [legacy]: old } });
    const history = createRoot(() => createPromptHistory(files));
    await settle();
    await settle();
    expect(history.entries(mode)).toEqual([prompt("from before")]);
    expect(files.dump("default.dat")[legacy]).toBeUndefined();
    expect(JSON.parse(files.dump(globalStoreFile)[key])).toEqual({ entries: [prompt("from before")] });
  });
});

describe("adding to the history", () => {
  it.each([
    ["a blank prompt", [], prompt("   "), undefined],
    ["an image alone", [], [{ ...prompt("")[0] }, image], undefined],
    ["a repeat of the newest", [prompt("a")], prompt("a"), undefined],
    ["a repeat of the newest with an image added", [prompt("a")], [...prompt("a"), image], undefined],
    ["a repeat of an older one", [prompt("b"), prompt("a")], prompt("a"), 3],
  ])("%s", (_name, entries, added, length) => {
    const next = addHistoryEntry(entries as PromptPart[][], added as PromptPart[]);
    expect(next?.length).toBe(length);
    if (next) expect(next[0]).toEqual(added);
  });

  it("keeps image attachments out of the stored entry", () => {
    const next = addHistoryEntry([], [...prompt("look at this"), image])!;
    expect(next[0]).toEqual(prompt("look at this"));
    expect(JSON.stringify(next)).not.toContain("data:image");
  });

  it("keeps the newest 100", () => {
    let entries: PromptPart[][] = [];
    for (let index = 1; index <= historyLimit + 1; index++)
      entries = addHistoryEntry(entries, prompt(`p${index}`)) ?? entries;
    expect(entries).toHaveLength(historyLimit);
    expect(entries[0]).toEqual(prompt("p101"));
    expect(entries[historyLimit - 1]).toEqual(prompt("p2"));
  });

  it("stores a copy, not the editor's parts", () => {
    const parts: PromptPart[] = [
      {
        type: "file",
        path: "a.ts",
        content: "@a.ts",
        start: 0,
        end: 5,
        selection: { startLine: 1, startChar: 0, endLine: 2, endChar: 0 },
      },
    ];
    const next = addHistoryEntry([], parts)!;
    (parts[0] as { selection: { startLine: number } }).selection.startLine = 9;
    expect((next[0][0] as { selection: { startLine: number } }).selection.startLine).toBe(1);
  });
});

describe("when the arrow keys browse the history", () => {
  it.each([
    ["up", "", 0, false, true],
    ["up", "x", 1, false, true], // empty-ish: at most one character
    ["up", "one line", 4, false, true], // single line, not browsing: even mid-line
    ["up", "a\nb\nc", 2, false, false], // caret on the second line of three
    ["up", "a\nb\nc", 0, false, true],
    ["up", "a\nb\nc", 5, true, true], // browsing and at the end
    ["up", "a\nb\nc", 2, true, false],
    ["down", "a\nb\nc", 5, false, true],
    ["down", "a\nb\nc", 2, false, false],
    ["down", "a\nb\nc", 0, true, true], // browsing and at the start
    ["down", "one line", 3, true, false],
  ] as const)("%s in %j with the caret at %i (browsing %s)", (direction, text, cursor, browsing, expected) => {
    expect(arrowNavigates(direction, { text, cursor, browsing })).toBe(expected);
  });

  it("walks up to the oldest and back down to the saved prompt", () => {
    const entries = [prompt("newest"), prompt("older")];
    let state: BrowseState = { index: -1, saved: undefined };
    const typed = prompt("typed");
    const steps: Array<[string, string | undefined]> = [];
    for (const direction of ["up", "up", "up", "down", "down", "down"] as const) {
      const step = browseHistory(entries, state, direction, typed);
      if (step) state = { index: step.index, saved: step.saved };
      steps.push([direction, step ? `${(step.show[0] as { content: string }).content}@${step.caret}` : undefined]);
    }
    expect(steps).toEqual([
      ["up", "newest@start"],
      ["up", "older@start"],
      ["up", undefined],
      ["down", "newest@end"],
      ["down", "typed@end"],
      ["down", undefined],
    ]);
  });
});
