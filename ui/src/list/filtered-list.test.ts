import { describe, expect, it } from "vitest";

import { filterItems } from "./filtered-list";

interface Entry {
  title: string;
  description?: string;
  category: string;
}

const languages = [
  "English",
  "简体中文",
  "繁體中文",
  "한국어",
  "Deutsch",
  "Español",
  "Français",
  "Dansk",
  "日本語",
  "Polski",
  "Русский",
  "العربية",
  "Norsk",
  "Português (Brasil)",
  "ไทย",
];
const commands: Entry[] = [
  { title: "Cycle language", category: "Language" },
  ...languages.map((name) => ({ title: `Use language: ${name}`, category: "Language" })),
  { title: "Toggle review", category: "View" },
  { title: "Toggle terminal", category: "View" },
  { title: "Open settings", category: "Settings" },
  { title: "Switch to the next model variant in the list of the current provider", category: "Model" },
];
const titles = (filter: string) =>
  filterItems(commands, filter, ["title", "description", "category"]).map((entry) => entry.title);

describe("palette matching", () => {
  it.each([
    ["language", 16],
    ["use language", 15],
    ["toggle", 2],
    ["العربية", 1],
    ["variant", 1],
    ["nextmodel", 1],
    ["zzz", 0],
  ])("%j finds every command that matches (%i)", (filter, count) => expect(titles(filter)).toHaveLength(count));

  it("keeps a long title that matches only in its words' starts", () =>
    expect(titles("svar")).toContain("Switch to the next model variant in the list of the current provider"));

  it("puts the best match first and keeps every item in order without a filter", () => {
    expect(titles("terminal")[0]).toBe("Toggle terminal");
    expect(titles("")).toEqual(commands.map((entry) => entry.title));
  });

  it("matches plain strings without keys", () => {
    const files = Array.from({ length: 40 }, (_, index) => `src/module-${index}.ts`);
    expect(filterItems(files, "module", undefined)).toHaveLength(40);
  });
});
