import { describe, expect, it } from "vitest";
import { buildTerminalLabel } from "./handoff";
import { afterConnectionLoss, maxReplacements, nextFailureStep } from "./terminal-panel";

const tables: Record<string, Record<string, string>> = {
  en: { "terminal.title": "Terminal", "terminal.title.numbered": "Terminal {{number}}" },
  zh: { "terminal.title": "终端", "terminal.title.numbered": "终端 {{number}}" },
};
const translator = (language: string) => (key: string, params?: Record<string, string | number>) =>
  tables[language][key].replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(params?.[name] ?? ""));

describe("terminal tab labels", () => {
  it.each([
    ["a default title follows the language", { title: "Terminal 3", titleNumber: 3 }, "zh", "终端 3"],
    ["a default title in English", { title: "Terminal 3", titleNumber: 3 }, "en", "Terminal 3"],
    ["a title the user gave stays in every language", { title: "build", titleNumber: 3 }, "zh", "build"],
    ["a title that names another number is the user's", { title: "Terminal 3", titleNumber: 2 }, "zh", "Terminal 3"],
    ["no title with a number", { title: "", titleNumber: 4 }, "zh", "终端 4"],
    ["no title and no number", { title: "", titleNumber: 0 }, "zh", "终端"],
    ["the server's plain title without a number", { title: "Terminal", titleNumber: 0 }, "zh", "Terminal"],
  ])("%s", (_name, terminal, language, expected) => {
    expect(buildTerminalLabel(terminal, translator(language))).toBe(expected);
  });
});

describe("replacing a terminal whose connection fails", () => {
  it("replaces it a bounded number of times, counting along the replacements", () => {
    const table = new Map<string, number>();
    let id = "pty_a";
    const steps: boolean[] = [];
    for (let round = 0; round < maxReplacements + 2; round++) {
      const step = nextFailureStep(id, table);
      steps.push(step.replace);
      if (!step.replace) break;
      id = `pty_${round}`;
      table.set(id, step.attempt);
    }
    expect(steps).toEqual([...Array(maxReplacements).fill(true), false]);
  });
});

describe("a terminal whose connection was lost", () => {
  it.each([
    [
      "the engine still runs it: a new one takes its place",
      { status: "found", value: { data: { id: "pty_1", status: "running" } } },
      "replace",
    ],
    [
      "its program exited",
      { status: "found", value: { data: { id: "pty_1", status: "exited", exitCode: 0 } } },
      "ended",
    ],
    ["the engine no longer knows it (it started again)", { status: "missing" }, "ended"],
    ["the engine did not answer", { status: "silent" }, "ended"],
    ["nothing listens at the local engine's address (it ended)", { status: "refused" }, "ended"],
  ] as const)("%s", (_name, answer, expected) => {
    expect(afterConnectionLoss(answer)).toBe(expected);
  });
});
