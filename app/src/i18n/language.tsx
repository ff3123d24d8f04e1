import { batch, createEffect, createMemo, createSignal, on, untrack } from "solid-js";

import { createSimpleContext } from "@velmor/ui/src/context/helper";
import type { TranslationParams } from "@velmor/ui/src/i18n/template";

import { buildDictionary, makeTranslate } from "./dictionary";
import { localLanguageStore, type LanguageStore } from "./language-store";
import { detectLocale, isLocale, locales, type Locale } from "./locales";
import { loadTables, loadedTables } from "./tables";

export interface LanguageProps {
  /** Where the choice is kept; defaults to the local stand-in store. */
  store?: LanguageStore;
}

function storedLocale(value: unknown): unknown {
  return value && typeof value === "object" ? (value as { locale?: unknown }).locale : undefined;
}

function isPromise(value: unknown): value is Promise<unknown> {
  return !!value && typeof (value as Promise<unknown>).then === "function";
}

export const { provider: LanguageProvider, use: useLanguage } = createSimpleContext({
  name: "Language",
  init: (props: LanguageProps) => {
    const store = props.store ?? localLanguageStore;
    const [read, setRead] = createSignal(false);
    const [stored, setStored] = createSignal<unknown>(undefined);
    // The locale whose tables are loaded and in use; a newly chosen one takes over once its
    // tables have arrived, so texts never show a half-switched language.
    const [active, setActive] = createSignal<Locale>("en");
    // Once true, the children are shown: the first language is in use, or its tables failed to load
    // and English stands in.
    const [settled, setSettled] = createSignal(false);

    const accept = (value: unknown) => {
      setStored(value === undefined ? detectLocale() : storedLocale(value));
      setRead(true);
    };
    const first = store.read();
    if (isPromise(first)) first.then(accept, () => accept(undefined));
    else accept(first);

    const wanted = createMemo<Locale>(() => {
      const value = stored();
      return isLocale(value) ? value : "en";
    });

    // A stored value that is not a known code is replaced by the code in use.
    createEffect(() => {
      if (!read()) return;
      if (stored() !== wanted()) {
        setStored(wanted());
        store.write({ locale: wanted() });
      }
    });

    createEffect(
      on([read, wanted], ([isRead, code]) => {
        if (!isRead) return;
        if (loadedTables(code)) {
          batch(() => {
            setActive(code);
            setSettled(true);
          });
          return;
        }
        loadTables(code).then(
          () => {
            if (untrack(wanted) !== code) return;
            batch(() => {
              setActive(code);
              setSettled(true);
            });
          },
          (error: unknown) => {
            console.error(`The ${code} texts could not be loaded:`, error);
            setSettled(true);
          },
        );
      }),
    );

    const dictionary = createMemo(() => buildDictionary(active()));
    const t: (key: string, params?: TranslationParams) => string = makeTranslate(dictionary);

    createEffect(
      on(active, (code) => {
        if (typeof document === "undefined") return;
        document.documentElement.lang = code;
        // Arabic reads right to left: the whole frame mirrors, as the browser does for such pages.
        document.documentElement.dir = code === "ar" ? "rtl" : "ltr";
      }),
    );

    return {
      ready: settled,
      locale: active,
      locales,
      label: (code: Locale) => t(`language.${code}`),
      t,
      setLocale: (code: string) => {
        setStored(code);
        store.write({ locale: isLocale(code) ? code : "en" });
      },
      /**
       * Loads a language's tables and builds its dictionary without switching to it, so that a later
       * switch (a language the user is about to choose) has nothing left to load or build.
       */
      prepare: (code: string): Promise<void> => {
        if (!isLocale(code) || code === active()) return Promise.resolve();
        return loadTables(code).then(
          () => void buildDictionary(code),
          // The switch itself reports a load that fails.
          () => undefined,
        );
      },
    };
  },
});
