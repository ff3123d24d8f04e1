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

// The rules of every mode installed so far, keyed by mode, in the order they were installed.
const installed = new Map<string, string>();

/** A mode as the value of an attribute selector: quoted, with quotes, backslashes and line breaks escaped. */
function selectorValue(mode: string): string {
  return `"${mode.replace(/["\\\n\r\f]/g, (char) => `\\${char.charCodeAt(0).toString(16)} `)}"`;
}

function modeRule(record: ThemeRecord, mode: string): string {
  const scheme = mode === "dark" || mode === "light" ? mode : "normal";
  // As specific as a bare `:root` (the mark sits in `:where`), so the style sheets' own rules for a
  // marked root still win over the record as they did when it was written as `:root` alone.
  return `:root:where([data-color-scheme=${selectorValue(mode)}]) {\n  color-scheme: ${scheme};\n  ${themeToCSS(record)}\n}`;
}

/**
 * Makes a mode's colours available without switching to it: one `:root` rule per mode, chosen by
 * the root's mode mark, in the `theme` layer. The style sheet is written again only when a rule is
 * new or changed, so switching between installed modes changes one attribute and the browser never
 * parses the colours again.
 */
export function installTheme(record: ThemeRecord, mode: string): void {
  const rule = modeRule(record, mode);
  const element = ensureThemeStyleElement();
  if (installed.get(mode) === rule && element.textContent) return;
  if (!element.textContent) installed.clear();
  installed.set(mode, rule);
  element.textContent = `@layer theme {\n${[...installed.values()].join("\n")}\n}`;
}

/** Installs a record for a mode and switches the root to that mode. */
export function applyTheme(record: ThemeRecord, mode: string): void {
  document.getElementById(preloadStyleId)?.remove();
  installTheme(record, mode);
  document.documentElement.setAttribute("data-color-scheme", mode);
}

/** The root's mark while a switch between modes waits to be drawn: transitions are held off under it. */
export const switchingMark = "data-theme-switching";

let switches = 0;

/**
 * Switches the root to another mode with transitions held off until the new colours have been
 * computed for a frame. Controls that ease their colours on hover would otherwise animate from the
 * old mode's colours to the new ones while the rest of the page has switched at once, and every
 * frame of that animation paints again whatever holds them, the blurred page under a dialog too.
 */
export function switchTheme(record: ThemeRecord, mode: string): void {
  const root = document.documentElement;
  const current = ++switches;
  root.setAttribute(switchingMark, "");
  applyTheme(record, mode);
  // A frame callback asked for now runs before that frame computes its style; the one it asks for
  // runs after. A later switch keeps the mark for its own frame.
  const release = () => {
    if (current === switches) root.removeAttribute(switchingMark);
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(release));
  else setTimeout(release, 0);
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
