export { I18nProvider, useI18n, builtinI18n, type UiI18n } from "./context";
export { intlLocale } from "./intl-locale";
export { fillTemplate, placeholderNames, type TranslationParams } from "./template";
export { uiEn, type UiKey } from "./en";
