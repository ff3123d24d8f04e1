import { cleanup, render } from "@solidjs/testing-library";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { applyTheme, migrateLegacyScheme, themeToCSS } from "./engine";
import { darkTheme, lightTheme } from "./records";
import { ThemeProvider, useTheme } from "./theme-context";

type Listener = (event: { matches: boolean }) => void;

function fakeSystem(dark: boolean) {
  const listeners = new Set<Listener>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: Listener) => listeners.add(listener),
    removeEventListener: (_: string, listener: Listener) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    set(next: boolean) {
      dark = next;
      for (const listener of listeners) listener({ matches: next });
    },
    listeners,
  };
}

function mountTheme() {
  let theme!: ReturnType<typeof useTheme>;
  const Probe = () => {
    theme = useTheme();
    return null;
  };
  render(() => (
    <ThemeProvider>
      <Probe />
    </ThemeProvider>
  ));
  return () => theme;
}

const root = () => document.documentElement;
const engineStyle = () => document.getElementById("velmor-theme")?.textContent ?? "";

describe("theme engine", () => {
  beforeEach(() => {
    localStorage.clear();
    root().removeAttribute("data-color-scheme");
    root().removeAttribute("data-theme-switching");
    document.head.innerHTML = "";
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("writes one declaration per colour in record order", () => {
    const css = themeToCSS(lightTheme);
    const lines = css.split("\n  ");
    expect(lines).toHaveLength(238);
    expect(lines[0]).toBe("--background-base: oklch(100% 0 0);");
    expect(Object.keys(darkTheme.colors)).toEqual(Object.keys(lightTheme.colors));
  });

  it("applyTheme replaces the preload style, fills the engine's element and marks the root", () => {
    const preload = document.createElement("style");
    preload.id = "fw-theme-preload";
    document.head.append(preload);
    applyTheme(darkTheme, "dark");
    expect(document.getElementById("fw-theme-preload")).toBeNull();
    expect(engineStyle()).toMatch(
      /^@layer theme \{\s*:root:where\(\[data-color-scheme="dark"\]\) \{\s*color-scheme: dark;/,
    );
    expect(root().getAttribute("data-color-scheme")).toBe("dark");
  });

  it("switches between installed modes through the root's mark alone, without writing the sheet again", () => {
    const theme = (fakeSystem(false), mountTheme());
    const sheet = document.getElementById("velmor-theme")!;
    const written = engineStyle();
    expect(written).toContain(':root:where([data-color-scheme="light"])');
    expect(written).toContain(':root:where([data-color-scheme="dark"])');
    const writes: string[] = [];
    const observer = new MutationObserver(() => writes.push(sheet.textContent ?? ""));
    observer.observe(sheet, { childList: true, characterData: true, subtree: true });
    theme().setColorScheme("dark");
    theme().setColorScheme("light");
    theme().setColorScheme("dark");
    return Promise.resolve().then(() => {
      observer.disconnect();
      expect(writes).toEqual([]);
      expect(root().getAttribute("data-color-scheme")).toBe("dark");
      expect(engineStyle()).toBe(written);
    });
  });

  it("holds transitions off from a switch until a frame after the one that computes its colours", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const frame = () => {
      for (const callback of frames.splice(0)) callback(0);
    };
    const theme = (fakeSystem(false), mountTheme());
    const switching = () => root().hasAttribute("data-theme-switching");
    expect(switching()).toBe(false);
    // Each row: what happens, then whether the root holds transitions off afterwards.
    const steps: [string, () => void, boolean][] = [
      ["switch to dark", () => theme().setColorScheme("dark"), true],
      ["the frame that draws dark", frame, true],
      ["the frame after it", frame, false],
      ["switch to light", () => theme().setColorScheme("light"), true],
      ["the frame that draws light", frame, true],
      ["switch back to dark before the next frame", () => theme().setColorScheme("dark"), true],
      ["the frame after light, which has not drawn dark yet", frame, true],
      ["the frame after the one that drew dark", frame, false],
    ];
    for (const [what, step, held] of steps) {
      step();
      expect(switching(), what).toBe(held);
    }
    expect(root().getAttribute("data-color-scheme")).toBe("dark");
  });

  it("quotes a stored mode in its selector, so its text cannot end the rule", () => {
    applyTheme(lightTheme, 'x"] { } :root { --background-base: red');
    const style = engineStyle();
    expect(style).toContain(':root:where([data-color-scheme="x\\22 ] { } :root { --background-base: red"])');
    expect(style).toContain("color-scheme: normal;");
    // The layer and one rule open; the stored text stays inside the quoted selector.
    expect(style.match(/\{\n/g)).toHaveLength(2);
  });

  it("starts from the system in dark mode when nothing is stored, and follows it", () => {
    const system = fakeSystem(true);
    const theme = mountTheme();
    expect(theme().colorScheme()).toBe("system");
    expect(theme().mode()).toBe("dark");
    expect(root().getAttribute("data-color-scheme")).toBe("dark");
    system.set(false);
    expect(theme().mode()).toBe("light");
    expect(root().getAttribute("data-color-scheme")).toBe("light");
    expect(theme().themeId()).toBe("velmor-light");
  });

  it("a stored light scheme ignores the system; choosing dark is stored and applied at once", () => {
    localStorage.setItem("velmor-color-scheme", "light");
    const system = fakeSystem(false);
    const theme = mountTheme();
    system.set(true);
    expect(theme().mode()).toBe("light");
    theme().setColorScheme("dark");
    expect(localStorage.getItem("velmor-color-scheme")).toBe("dark");
    expect(theme().mode()).toBe("dark");
    expect(engineStyle()).toContain("color-scheme: dark");
    cleanup();
    system.set(false);
    expect(mountTheme()().mode()).toBe("dark");
  });

  it("uses an unknown stored scheme as the mode with the light record", () => {
    localStorage.setItem("velmor-color-scheme", "sepia");
    fakeSystem(true);
    const theme = mountTheme();
    expect(theme().mode()).toBe("sepia");
    expect(root().getAttribute("data-color-scheme")).toBe("sepia");
    expect(engineStyle()).toContain(lightTheme.colors["text-base"]);
  });

  it("moves the legacy key once, and never over a current value", () => {
    localStorage.setItem("dravik-color-scheme", "dark");
    migrateLegacyScheme();
    expect(localStorage.getItem("velmor-color-scheme")).toBe("dark");
    expect(localStorage.getItem("dravik-color-scheme")).toBeNull();
    localStorage.setItem("dravik-color-scheme", "light");
    migrateLegacyScheme();
    expect(localStorage.getItem("velmor-color-scheme")).toBe("dark");
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
    } as unknown as Storage;
    expect(() => migrateLegacyScheme(broken)).not.toThrow();
  });
});

describe("stylesheet precedence", () => {
  const styles = join(__dirname, "..", "styles");
  const colors = readFileSync(join(styles, "colors.css"), "utf8");
  const rule = (selector: string) => {
    const start = colors.indexOf(`${selector} {`);
    return colors.slice(start, colors.indexOf("}", start));
  };

  it("the dark rule is more specific than the engine's and sets every record token", () => {
    // The engine's rules weigh as much as a bare :root (their mode mark sits in :where).
    applyTheme(darkTheme, "dark");
    expect(document.getElementById("velmor-theme")?.textContent).toMatch(
      /^@layer theme \{\n:root:where\(\[[^\]]*\]\) \{/,
    );
    const dark = rule(':root[data-color-scheme="dark"]');
    for (const name of Object.keys(darkTheme.colors)) expect(dark, name).toContain(`--${name}: `);
    expect(dark).toContain("--text-base: #e3e3e3;");
    expect(rule("  :root")).toContain("--text-base: #334155;");
  });

  it("pins the seven background tokens outside any layer", () => {
    const page = readFileSync(join(styles, "page.css"), "utf8");
    expect(page).not.toContain("@layer");
    expect(page).toMatch(/\[data-color-scheme="dark"\] \{\s*--background-base: #191919;/);
    for (const token of ["--background-weak: #f8fafc", "--base3: #e2e8f0", "--base3: #333"])
      expect(page).toContain(token);
  });
});
