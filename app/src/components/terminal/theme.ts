// The terminal's colours, chosen from the system colour scheme when a terminal is created.
export interface TerminalPalette {
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
}

export const lightPalette: TerminalPalette = {
  background: "#ffffff",
  foreground: "#1a1a1a",
  cursor: "#1a1a1a",
  selectionBackground: "rgba(26, 26, 26, 0.2)",
};

export const darkPalette: TerminalPalette = {
  background: "#191919",
  foreground: "#d4d4d4",
  cursor: "#d4d4d4",
  selectionBackground: "rgba(212, 212, 212, 0.25)",
};

/**
 * The palette of the scheme the page shows: the theme's own choice when it made one (the user may
 * pick dark on a light system), else the system's.
 */
export function currentPalette(): TerminalPalette {
  if (typeof document === "undefined") return lightPalette;
  const scheme = document.documentElement.getAttribute("data-color-scheme");
  if (scheme === "dark" || scheme === "light") return scheme === "dark" ? darkPalette : lightPalette;
  return window.matchMedia?.("(prefers-color-scheme: dark)").matches ? darkPalette : lightPalette;
}
