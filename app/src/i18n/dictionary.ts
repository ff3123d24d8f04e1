import { flatten, translator } from "@solid-primitives/i18n";

import { uiEn } from "@velmor/ui/src/i18n/en";
import { uiTables } from "@velmor/ui/src/i18n/locales";
import { fillTemplate, type TranslationParams } from "@velmor/ui/src/i18n/template";

import type { Locale } from "./locales";
import { appTables } from "./tables";

export type Dictionary = Record<string, string>;

/** English app and UI-kit texts, with the locale's own tables merged over them. */
export function buildDictionary(code: Locale): Dictionary {
  const english = flatten({ ...appTables.en, ...uiEn }) as Dictionary;
  if (code === "en") return english;
  return { ...english, ...(flatten({ ...appTables[code], ...uiTables[code] }) as Dictionary) };
}

/**
 * Key lookup over a changing dictionary. A leading "." is ignored; a key missing everywhere gives
 * an empty text; placeholders without a value stay as written.
 */
export function makeTranslate(dictionary: () => Dictionary) {
  // The library's own resolver feeds values to String.replace, which would expand "$&" and friends
  // inside a value; ours inserts values literally.
  const lookup = translator(dictionary, (text: string, params?: TranslationParams) => fillTemplate(text, params, true));
  return (key: string, params?: TranslationParams): string => (lookup(key as never, params as never) as string | undefined) ?? "";
}
