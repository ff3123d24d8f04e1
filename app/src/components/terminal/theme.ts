// The terminal's colours, following the colour scheme the page shows.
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

/**
 * Calls `onChange` with the new palette whenever the page's scheme changes (the theme's choice on
 * the root element, or the system's); gives the function that stops watching.
 */
export function watchPalette(onChange: (palette: TerminalPalette) => void): () => void {
  if (typeof document === "undefined") return () => undefined;
  let shown = currentPalette();
  const check = () => {
    const palette = currentPalette();
    if (palette === shown) return;
    shown = palette;
    onChange(palette);
  };
  const observer = new MutationObserver(check);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-color-scheme"] });
  const query = window.matchMedia?.("(prefers-color-scheme: dark)");
  query?.addEventListener("change", check);
  return () => {
    observer.disconnect();
    query?.removeEventListener("change", check);
  };
}
