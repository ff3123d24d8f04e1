// The theme preload script of the index page, run as the page runs it: a classic script over
// the real document, with local storage and the colour-scheme media query set per case.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

const source = readFileSync(resolve(__dirname, "../public/fw-theme-preload.js"), "utf8");

function runPreload(storage: Record<string, string>, systemDark = false) {
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query === "(prefers-color-scheme: dark)" && systemDark,
    media: query,
  }));
  // eslint-disable-next-line no-new-func
  new Function(source)();
  const root = document.documentElement;
  const style = document.getElementById("fw-theme-preload");
  return {
    theme: root.getAttribute("data-theme"),
    scheme: root.getAttribute("data-color-scheme"),
    style: style?.textContent ?? null,
    inHead: style?.parentElement === document.head,
  };
}

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-color-scheme");
  document.getElementById("fw-theme-preload")?.remove();
});

interface PreloadCase {
  name: string;
  storage: Record<string, string>;
  systemDark?: boolean;
  theme: string | null;
  scheme: string | null;
  style: string | null;
}

describe("theme preload script", () => {
  it.each<PreloadCase>([
    { name: "empty storage changes nothing", storage: {}, theme: null, scheme: null, style: null },
    {
      name: "an empty theme id changes nothing",
      storage: { "fernwick-theme-id": "", "fernwick-color-scheme": "dark" },
      theme: null,
      scheme: null,
      style: null,
    },
    {
      name: "the built-in theme sets the attributes and adds no style",
      storage: { "fernwick-theme-id": "fw-1", "fernwick-theme-css-fw-1-light": "--x:1;" },
      theme: "fw-1",
      scheme: "light",
      style: null,
    },
    {
      name: "a stored light theme is applied with multiply blending",
      storage: {
        "fernwick-theme-id": "ocean",
        "fernwick-color-scheme": "light",
        "fernwick-theme-css-ocean-light": "--background-base:#fff;",
      },
      theme: "ocean",
      scheme: "light",
      style: ":root{color-scheme:light;--text-mix-blend-mode:multiply;--background-base:#fff;}",
    },
    {
      name: "a stored dark theme is applied with plus-lighter blending",
      storage: {
        "fernwick-theme-id": "ocean",
        "fernwick-color-scheme": "dark",
        "fernwick-theme-css-ocean-dark": "--background-base:#000;",
      },
      theme: "ocean",
      scheme: "dark",
      style: ":root{color-scheme:dark;--text-mix-blend-mode:plus-lighter;--background-base:#000;}",
    },
    {
      name: "an empty stored stylesheet still adds the style element",
      storage: { "fernwick-theme-id": "ocean", "fernwick-color-scheme": "light", "fernwick-theme-css-ocean-light": "" },
      theme: "ocean",
      scheme: "light",
      style: ":root{color-scheme:light;--text-mix-blend-mode:multiply;}",
    },
    {
      name: "no stylesheet for the mode leaves only the attributes",
      storage: {
        "fernwick-theme-id": "ocean",
        "fernwick-color-scheme": "dark",
        "fernwick-theme-css-ocean-light": "--x:1;",
      },
      theme: "ocean",
      scheme: "dark",
      style: null,
    },
    {
      name: "an unknown scheme text counts as light",
      storage: { "fernwick-theme-id": "ocean", "fernwick-color-scheme": "" },
      systemDark: true,
      theme: "ocean",
      scheme: "light",
      style: null,
    },
  ])("$name", ({ storage, systemDark, theme, scheme, style }) => {
    const result = runPreload(storage, systemDark);
    expect(result.theme).toBe(theme);
    expect(result.scheme).toBe(scheme);
    expect(result.style).toBe(style);
    if (style !== null) expect(result.inHead).toBe(true);
  });

  it.each([
    { systemDark: true, mode: "dark" },
    { systemDark: false, mode: "light" },
  ])("a missing scheme follows the system (dark: $systemDark)", ({ systemDark, mode }) => {
    const result = runPreload(
      { "fernwick-theme-id": "ocean", [`fernwick-theme-css-ocean-${mode}`]: "--y:2;" },
      systemDark,
    );
    expect(result.scheme).toBe(mode);
    expect(result.style).toContain(`color-scheme:${mode};`);
  });
});
