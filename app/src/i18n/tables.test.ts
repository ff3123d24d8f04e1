import { beforeAll, describe, expect, it } from "vitest";

import { uiEn } from "@velmor/ui/src/i18n/en";
import { placeholderNames } from "@velmor/ui/src/i18n/template";

import { englishFallbackKeys } from "./fallback-keys";
import { locales } from "./locales";
import { en } from "./locales/en";
import { loadTables, type LocaleTables } from "./tables";

const english: Record<string, string> = { ...en, ...uiEn };
const translated = locales.filter((code) => code !== "en");

// Each locale's tables as the page loads them, when that language is chosen.
const tables = new Map<string, LocaleTables>();
beforeAll(async () => {
  for (const code of translated) tables.set(code, await loadTables(code));
});

describe.each(translated)("translation table %s", (code) => {
  const table: Record<string, string | undefined> = {};
  const fallback = englishFallbackKeys(code);
  beforeAll(() => Object.assign(table, tables.get(code)?.app, tables.get(code)?.ui));

  it("has every key except those left to English, and no others", () => {
    const expected = Object.keys(english)
      .filter((key) => !fallback.has(key))
      .sort();
    expect(Object.keys(table).sort()).toEqual(expected);
  });

  it("keeps every placeholder of the English text", () => {
    const lost = Object.entries(table).flatMap(([key, text]) =>
      placeholderNames(english[key] ?? "")
        .filter((name) => !placeholderNames(text ?? "").includes(name))
        .map((name) => `${key}: {{${name}}}`),
    );
    expect(lost).toEqual([]);
  });

  it("is a translation, not a copy of English", () => {
    const copies = Object.keys(table).filter((key) => table[key] === english[key] && !key.startsWith("language."));
    expect(copies.length / Object.keys(table).length).toBeLessThan(0.15);
  });

  it("names every language as the English table does", () => {
    for (const other of locales) expect(table[`language.${other}`]).toBe(en[`language.${other}`]);
  });
});
