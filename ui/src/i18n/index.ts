export { I18nProvider, useI18n, builtinI18n, type UiI18n } from "./context";
export { fillTemplate, placeholderNames, type TranslationParams } from "./template";
export { uiEn, type UiKey } from "./en";
