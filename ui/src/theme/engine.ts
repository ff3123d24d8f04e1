import { darkTheme, lightTheme } from "./records";
import type { Mode, ThemeRecord } from "./types";

export const schemeKey = "velmor-color-scheme";
export const legacySchemeKey = "dravik-color-scheme";
export const themeStyleId = "velmor-theme";
export const preloadStyleId = "fw-theme-preload";

export const themes: Record<string, ThemeRecord> = { [lightTheme.id]: lightTheme, [darkTheme.id]: darkTheme };

export function themeIdFor(mode: string): string {
  return mode === "dark" ? darkTheme.id : lightTheme.id;
}

export function themeToCSS(record: ThemeRecord): string {
  return Object.entries(record.colors)
    .map(([name, value]) => `--${name}: ${value};`)
    .join("\n  ");
}

export function getSystemMode(): Mode {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "light";
  return window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

export function ensureThemeStyleElement(): HTMLStyleElement {
  const existing = document.getElementById(themeStyleId);
  if (existing instanceof HTMLStyleElement) return existing;
  const element = document.createElement("style");
  element.id = themeStyleId;
  document.head.appendChild(element);
  return element;
}

/** Installs a record for a mode: one `:root` rule in the `theme` layer, and the root's mode mark. */
export function applyTheme(record: ThemeRecord, mode: string): void {
  const text = `@layer theme {\n:root {\n  color-scheme: ${mode};\n  ${themeToCSS(record)}\n}\n}`;
  document.getElementById(preloadStyleId)?.remove();
  ensureThemeStyleElement().textContent = text;
  document.documentElement.setAttribute("data-color-scheme", mode);
}

/** Moves a scheme stored under the old key to the current one; storage failures are ignored. */
export function migrateLegacyScheme(storage: Storage | undefined = safeLocalStorage()): void {
  try {
    if (!storage) return;
    const legacy = storage.getItem(legacySchemeKey);
    if (legacy === null || storage.getItem(schemeKey) !== null) return;
    storage.setItem(schemeKey, legacy);
    storage.removeItem(legacySchemeKey);
  } catch {
    // A page without working storage simply starts from the system mode.
  }
}

export function safeLocalStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}
