import { createEffect, createMemo, createSignal, on } from "solid-js";

import { createSimpleContext } from "@velmor/ui/src/context/helper";
import type { TranslationParams } from "@velmor/ui/src/i18n/template";

import { buildDictionary, makeTranslate } from "./dictionary";
import { localLanguageStore, type LanguageStore } from "./language-store";
import { detectLocale, isLocale, locales, type Locale } from "./locales";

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
    const [ready, setReady] = createSignal(false);
    const [stored, setStored] = createSignal<unknown>(undefined);

    const accept = (value: unknown) => {
      setStored(value === undefined ? detectLocale() : storedLocale(value));
      setReady(true);
    };
    const first = store.read();
    if (isPromise(first)) first.then(accept, () => accept(undefined));
    else accept(first);

    const locale = createMemo<Locale>(() => {
      const value = stored();
      return isLocale(value) ? value : "en";
    });

    // A stored value that is not a known code is replaced by the code in use.
    createEffect(() => {
      if (!ready()) return;
      if (stored() !== locale()) {
        setStored(locale());
        store.write({ locale: locale() });
      }
    });

    const dictionary = createMemo(() => buildDictionary(locale()));
    const t: (key: string, params?: TranslationParams) => string = makeTranslate(dictionary);

    createEffect(
      on(locale, (code) => {
        if (typeof document === "undefined") return;
        document.documentElement.lang = code;
        // Arabic reads right to left: the whole frame mirrors, as the browser does for such pages.
        document.documentElement.dir = code === "ar" ? "rtl" : "ltr";
      }),
    );

    return {
      ready,
      locale,
      locales,
      label: (code: Locale) => t(`language.${code}`),
      t,
      setLocale: (code: string) => {
        setStored(code);
        store.write({ locale: isLocale(code) ? code : "en" });
      },
    };
  },
});
