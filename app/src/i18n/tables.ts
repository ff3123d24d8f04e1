import { uiEn } from "@velmor/ui/src/i18n/en";
import type { UiTable } from "@velmor/ui/src/i18n/locales/types";

import type { Locale } from "./locales";
import { en } from "./locales/en";
import type { AppTable } from "./locales/types";

/** A locale's app table and UI-kit table. */
export interface LocaleTables {
  app: AppTable;
  ui: UiTable;
}

type Translated = Exclude<Locale, "en">;

// English is part of the page: it is what every other table falls back to. The other locales are
// fetched when one is chosen, so a page only parses the tables of its own language.
const appLoaders: Record<Translated, () => Promise<AppTable>> = {
  zh: () => import("./locales/zh").then((m) => m.zh),
  zht: () => import("./locales/zht").then((m) => m.zht),
  ko: () => import("./locales/ko").then((m) => m.ko),
  de: () => import("./locales/de").then((m) => m.de),
  es: () => import("./locales/es").then((m) => m.es),
  fr: () => import("./locales/fr").then((m) => m.fr),
  da: () => import("./locales/da").then((m) => m.da),
  ja: () => import("./locales/ja").then((m) => m.ja),
  pl: () => import("./locales/pl").then((m) => m.pl),
  ru: () => import("./locales/ru").then((m) => m.ru),
  ar: () => import("./locales/ar").then((m) => m.ar),
  no: () => import("./locales/no").then((m) => m.no),
  br: () => import("./locales/br").then((m) => m.br),
  th: () => import("./locales/th").then((m) => m.th),
};

const uiLoaders: Record<Translated, () => Promise<UiTable>> = {
  zh: () => import("@velmor/ui/src/i18n/locales/zh").then((m) => m.zh),
  zht: () => import("@velmor/ui/src/i18n/locales/zht").then((m) => m.zht),
  ko: () => import("@velmor/ui/src/i18n/locales/ko").then((m) => m.ko),
  de: () => import("@velmor/ui/src/i18n/locales/de").then((m) => m.de),
  es: () => import("@velmor/ui/src/i18n/locales/es").then((m) => m.es),
  fr: () => import("@velmor/ui/src/i18n/locales/fr").then((m) => m.fr),
  da: () => import("@velmor/ui/src/i18n/locales/da").then((m) => m.da),
  ja: () => import("@velmor/ui/src/i18n/locales/ja").then((m) => m.ja),
  pl: () => import("@velmor/ui/src/i18n/locales/pl").then((m) => m.pl),
  ru: () => import("@velmor/ui/src/i18n/locales/ru").then((m) => m.ru),
  ar: () => import("@velmor/ui/src/i18n/locales/ar").then((m) => m.ar),
  no: () => import("@velmor/ui/src/i18n/locales/no").then((m) => m.no),
  br: () => import("@velmor/ui/src/i18n/locales/br").then((m) => m.br),
  th: () => import("@velmor/ui/src/i18n/locales/th").then((m) => m.th),
};

export const englishTables: LocaleTables = { app: en, ui: uiEn };

const loaded = new Map<Locale, LocaleTables>([["en", englishTables]]);
const loading = new Map<Locale, Promise<LocaleTables>>();

/** The tables of a locale once they have been loaded, else undefined. */
export function loadedTables(code: Locale): LocaleTables | undefined {
  return loaded.get(code);
}

/** Loads a locale's tables (once; later calls share the first load). A failed load may be tried again. */
export function loadTables(code: Locale): Promise<LocaleTables> {
  const done = loaded.get(code);
  if (done) return Promise.resolve(done);
  let pending = loading.get(code);
  if (!pending) {
    const translated = code as Translated;
    pending = Promise.all([appLoaders[translated](), uiLoaders[translated]()]).then(
      ([app, ui]) => {
        const tables = { app, ui };
        loaded.set(code, tables);
        loading.delete(code);
        return tables;
      },
      (error: unknown) => {
        loading.delete(code);
        throw error;
      },
    );
    loading.set(code, pending);
  }
  return pending;
}
