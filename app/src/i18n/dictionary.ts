import { flatten, translator } from "@solid-primitives/i18n";

import { fillTemplate, type TranslationParams } from "@velmor/ui/src/i18n/template";

import type { Locale } from "./locales";
import { englishTables, loadedTables, type LocaleTables } from "./tables";

export type Dictionary = Record<string, string>;

// Each dictionary is built once per set of tables: flattening and merging them takes several
// milliseconds (tens on a loaded machine), which every switch of language paid again in its click.
let english: Dictionary | undefined;
const merged = new WeakMap<LocaleTables, Dictionary>();

/**
 * English app and UI-kit texts, with the locale's own tables merged over them: those given, else the
 * loaded ones. A locale whose tables are not loaded yet (`loadTables`) gives the English dictionary.
 * The dictionaries are shared: read them, never change them.
 */
export function buildDictionary(
  code: Locale,
  own: LocaleTables | undefined = code === "en" ? undefined : loadedTables(code),
): Dictionary {
  english ??= flatten({ ...englishTables.app, ...englishTables.ui }) as Dictionary;
  if (!own || code === "en") return english;
  let dictionary = merged.get(own);
  if (!dictionary) {
    dictionary = { ...english, ...(flatten({ ...own.app, ...own.ui }) as Dictionary) };
    merged.set(own, dictionary);
  }
  return dictionary;
}

/**
 * Key lookup over a changing dictionary. A leading "." is ignored; a key missing everywhere gives
 * an empty text; placeholders without a value stay as written.
 */
export function makeTranslate(dictionary: () => Dictionary) {
  // The library's own resolver feeds values to String.replace, which would expand "$&" and friends
  // inside a value; ours inserts values literally.
  const lookup = translator(dictionary, (text: string, params?: TranslationParams) => fillTemplate(text, params, true));
  return (key: string, params?: TranslationParams): string =>
    (lookup(key as never, params as never) as string | undefined) ?? "";
}
