import { createEffect, createSignal, on, onCleanup, onMount } from "solid-js";

import { createSimpleContext } from "../context/helper";
import {
  applyTheme,
  getSystemMode,
  installTheme,
  migrateLegacyScheme,
  safeLocalStorage,
  schemeKey,
  switchTheme,
  themeIdFor,
  themes,
} from "./engine";
import type { ColorScheme } from "./types";

migrateLegacyScheme();

function readScheme(): string | null {
  try {
    return safeLocalStorage()?.getItem(schemeKey) ?? null;
  } catch {
    return null;
  }
}

export const { provider: ThemeProvider, use: useTheme } = createSimpleContext({
  name: "Theme",
  init: () => {
    const stored = readScheme();
    // A stored text other than the three schemes is used as the mode as it stands.
    const [scheme, setScheme] = createSignal<string>(stored ?? "system");
    const [mode, setMode] = createSignal<string>(stored && stored !== "system" ? stored : getSystemMode());

    // Both modes' colours are in the page from the start, so a switch only changes the root's mark.
    const other = mode() === "dark" ? "light" : "dark";
    installTheme(themes[themeIdFor(other)], other);
    applyTheme(themes[themeIdFor(mode())], mode());
    createEffect(on(mode, (next) => switchTheme(themes[themeIdFor(next)], next), { defer: true }));

    onMount(() => {
      if (typeof window === "undefined" || typeof window.matchMedia !== "function") return;
      const query = window.matchMedia("(prefers-color-scheme: dark)");
      const follow = (event: MediaQueryListEvent) => {
        if (scheme() === "system") setMode(event.matches ? "dark" : "light");
      };
      query.addEventListener("change", follow);
      onCleanup(() => query.removeEventListener("change", follow));
    });

    return {
      colorScheme: scheme as () => ColorScheme,
      mode: mode as () => "light" | "dark",
      setColorScheme(next: ColorScheme) {
        setScheme(next);
        try {
          safeLocalStorage()?.setItem(schemeKey, next);
        } catch {
          // The choice still applies for this page's life.
        }
        setMode(next === "system" ? getSystemMode() : next);
      },
      themeId: () => themeIdFor(mode()),
      themes: () => themes,
    };
  },
});
