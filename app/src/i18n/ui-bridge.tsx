import type { JSX } from "solid-js";

import { I18nProvider } from "@velmor/ui/src/i18n/context";

import { useLanguage } from "./language";

/** Lets UI-kit components translate through the Language context's dictionary. */
export function UiI18nBridge(props: { children?: JSX.Element }): JSX.Element {
  const language = useLanguage();
  return <I18nProvider value={{ locale: language.locale, t: language.t }}>{props.children}</I18nProvider>;
}
