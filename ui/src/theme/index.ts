export { ThemeProvider, useTheme } from "./theme-context";
export {
  applyTheme,
  installTheme,
  ensureThemeStyleElement,
  getSystemMode,
  migrateLegacyScheme,
  themeToCSS,
  themes,
  themeIdFor,
  schemeKey,
  legacySchemeKey,
} from "./engine";
export { lightTheme, darkTheme } from "./records";
export type { ColorScheme, Mode, ThemeRecord } from "./types";
