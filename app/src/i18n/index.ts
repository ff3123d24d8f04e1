export { LanguageProvider, useLanguage, type LanguageProps } from "./language";
export { UiI18nBridge } from "./ui-bridge";
export { detectLocale, isLocale, locales, nextLocale, type Locale } from "./locales";
export { buildDictionary, makeTranslate, type Dictionary } from "./dictionary";
export { loadTables, loadedTables, type LocaleTables } from "./tables";
export { localLanguageStore, type LanguageStore } from "./language-store";
export type { AppKey } from "./locales/en";
