import { createContext, useContext, type JSX } from "solid-js";

import { uiEn } from "./en";
import { fillTemplate, type TranslationParams } from "./template";

/** The translator pair that UI-kit components read. */
export interface UiI18n {
  locale: () => string;
  t: (key: string, params?: TranslationParams) => string;
}

const builtinTable: Record<string, string> = uiEn;

/** English-only translator for kit components rendered outside any I18nProvider. */
export const builtinI18n: UiI18n = {
  locale: () => "en",
  t: (key, params) => fillTemplate(builtinTable[key] ?? key, params, false),
};

const I18nContext = createContext<UiI18n>(builtinI18n);

export function I18nProvider(props: { value: UiI18n; children?: JSX.Element }): JSX.Element {
  return <I18nContext.Provider value={props.value}>{props.children}</I18nContext.Provider>;
}

export function useI18n(): UiI18n {
  return useContext(I18nContext);
}
