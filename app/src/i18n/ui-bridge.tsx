import { I18nProvider as KobalteI18nProvider } from "@kobalte/core/i18n";
import type { JSX } from "solid-js";

import { I18nProvider } from "@velmor/ui/src/i18n/context";

import { useLanguage } from "./language";

/** Lets UI-kit components translate through the Language context's dictionary. */
export function UiI18nBridge(props: { children?: JSX.Element }): JSX.Element {
  const language = useLanguage();
  // The kit's popovers, menus and tooltips place themselves by the primitives' own reading
  // direction, which follows this locale; without it they keep the left-to-right alignment in Arabic.
  return (
    <KobalteI18nProvider locale={language.locale()}>
      <I18nProvider value={{ locale: language.locale, t: language.t }}>{props.children}</I18nProvider>
    </KobalteI18nProvider>
  );
}
