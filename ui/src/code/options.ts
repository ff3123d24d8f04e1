import type { BaseDiffOptions, LineDiffTypes } from "@pierre/diffs";
import { WorkerPoolManager } from "@pierre/diffs/worker";
import workerUrl from "@pierre/diffs/worker/worker.js?worker&url";

import { registerFernwickTheme, THEME_NAME } from "../markdown/theme";

export type DiffStyle = "unified" | "split";

// The views highlight with the Fernwick theme, so it is known to the library before the first view.
registerFernwickTheme();

/**
 * Colours of the viewer inside its shadow root. Backgrounds mix the viewer's own background in Lab
 * space; each can be replaced from outside through the same name with "-override".
 */
export const injectedStyles = `
:host {
  color-scheme: light;
  --fw-bg-buffer: 92%; --fw-bg-hover: 97%; --fw-bg-context: 98.5%; --fw-bg-separator: 96%;
  --fw-line: 98%; --fw-number: 91%; --fw-deletion-hover: 80%; --fw-addition-hover: 80%;
  --fw-deletion-emphasis: 0.07; --fw-deletion-emphasis-selected: 0.07; --fw-addition-emphasis: 0.07;
  --fw-selected-base: var(--surface-warning-base);
  --diffs-bg-buffer: var(--diffs-bg-buffer-override, color-mix(in lab, var(--diffs-bg) var(--fw-bg-buffer), var(--diffs-mixer)));
  --diffs-bg-hover: var(--diffs-bg-hover-override, color-mix(in lab, var(--diffs-bg) var(--fw-bg-hover), var(--diffs-mixer)));
  --diffs-bg-context: var(--diffs-bg-context-override, color-mix(in lab, var(--diffs-bg) var(--fw-bg-context), var(--diffs-mixer)));
  --diffs-bg-separator: var(--diffs-bg-separator-override, color-mix(in lab, var(--diffs-bg) var(--fw-bg-separator), var(--diffs-mixer)));
  --diffs-fg-number: var(--diffs-fg-number-override, color-mix(in lab, var(--diffs-fg) 65%, var(--diffs-bg)));
  --diffs-deletion-color-override: var(--syntax-diff-delete);
  --diffs-addition-color-override: var(--syntax-diff-add);
  --diffs-modified-color-override: var(--syntax-diff-unknown);
  --diffs-bg-deletion: var(--diffs-bg-deletion-override, color-mix(in lab, var(--diffs-bg) var(--fw-line), var(--diffs-deletion-base)));
  --diffs-bg-addition: var(--diffs-bg-addition-override, color-mix(in lab, var(--diffs-bg) var(--fw-line), var(--diffs-addition-base)));
  --diffs-bg-deletion-number: var(--diffs-bg-deletion-number-override, color-mix(in lab, var(--diffs-bg) var(--fw-number), var(--diffs-deletion-base)));
  --diffs-bg-addition-number: var(--diffs-bg-addition-number-override, color-mix(in lab, var(--diffs-bg) var(--fw-number), var(--diffs-addition-base)));
  --diffs-bg-deletion-hover: var(--diffs-bg-deletion-hover-override, color-mix(in lab, var(--diffs-bg) var(--fw-deletion-hover), var(--diffs-deletion-base)));
  --diffs-bg-addition-hover: var(--diffs-bg-addition-hover-override, color-mix(in lab, var(--diffs-bg) var(--fw-addition-hover), var(--diffs-addition-base)));
  --diffs-bg-deletion-emphasis: var(--diffs-bg-deletion-emphasis-override, rgb(from var(--diffs-deletion-base) r g b / var(--fw-deletion-emphasis)));
  --diffs-bg-addition-emphasis: var(--diffs-bg-addition-emphasis-override, rgb(from var(--diffs-addition-base) r g b / var(--fw-addition-emphasis)));
  --diffs-selection-base: var(--surface-warning-strong);
  --diffs-selection-border: var(--border-warning-base);
  --diffs-selected-line-bg: var(--diffs-bg-selection-override, rgb(from var(--fw-selected-base) r g b / 0.65));
  --diffs-selected-number-bg: var(--diffs-bg-selection-number-override, rgb(from var(--fw-selected-base) r g b / 0.85));
  --diffs-selection-number-fg: #1c1917;
}
:host([data-color-scheme="dark"]) {
  color-scheme: dark;
  --fw-bg-hover: 91%; --fw-bg-context: 92.5%; --fw-bg-separator: 85%;
  --fw-line: 92%; --fw-number: 85%; --fw-deletion-hover: 75%; --fw-addition-hover: 70%;
  --fw-deletion-emphasis: 0.1; --fw-deletion-emphasis-selected: 0.1; --fw-addition-emphasis: 0.1;
  --fw-selected-base: var(--solaris-dark-6);
  --diffs-selection-number-fg: #fdfbfb;
}
[data-background] [data-line][data-line-type="change-deletion"],
[data-background] [data-no-newline][data-line-type="change-deletion"] { --diffs-computed-diff-line-bg: var(--diffs-bg-deletion); }
[data-background] [data-line][data-line-type="change-addition"],
[data-background] [data-no-newline][data-line-type="change-addition"] { --diffs-computed-diff-line-bg: var(--diffs-bg-addition); }
[data-background] [data-column-number][data-line-type="change-deletion"],
[data-background] [data-gutter-buffer][data-line-type="change-deletion"] { --diffs-computed-diff-line-bg: var(--diffs-bg-deletion-number); }
[data-background] [data-column-number][data-line-type="change-addition"],
[data-background] [data-gutter-buffer][data-line-type="change-addition"] { --diffs-computed-diff-line-bg: var(--diffs-bg-addition-number); }
[data-line][data-line-type="change-deletion"][data-hovered] { --diffs-line-bg: var(--diffs-bg-deletion-hover); }
[data-line][data-line-type="change-addition"][data-hovered] { --diffs-line-bg: var(--diffs-bg-addition-hover); }
[data-line][data-selected-line][data-line-type="change-deletion"] [data-diff-span] { background-color: rgb(from var(--diffs-deletion-base) r g b / var(--fw-deletion-emphasis-selected)); }
[data-selected-line] {
  --diffs-line-bg: var(--diffs-selected-line-bg);
  background-color: var(--diffs-selected-line-bg);
  box-shadow: inset 2px 0 0 var(--diffs-selection-border);
}
[data-column-number][data-selected-line] {
  background-color: var(--diffs-selected-number-bg);
  color: var(--diffs-selection-number-fg);
}
[data-comment-selected]:not([data-selected-line]) { box-shadow: inset 0 0 0 9999px var(--diffs-selected-line-bg); }
[data-column-number][data-comment-selected]:not([data-selected-line]) {
  box-shadow: inset 0 0 0 9999px var(--diffs-selected-number-bg);
  color: var(--diffs-selection-number-fg);
}
[data-separator] { margin: 0; border-radius: 0; min-height: 24px; }
[data-expand-button] { width: 6.5ch; min-height: 12px; }
[data-expand-up], [data-expand-down] { min-height: 12px; }
[data-column-number] { background-color: var(--background-stronger); cursor: default; }
[data-code] { overflow-x: auto; }
::selection { background-color: rgb(from var(--surface-warning-strong) r g b / 0.2); }
`;

/** The option set shared by every code and diff view. */
export function createDefaultOptions(style?: DiffStyle) {
  const diffStyle: DiffStyle = style ?? "unified";
  return {
    theme: THEME_NAME,
    themeType: "system",
    disableLineNumbers: false,
    overflow: "wrap",
    diffStyle,
    diffIndicators: "bars",
    disableBackground: false,
    expansionLineCount: 20,
    lineDiffType: diffStyle === "split" ? "word-alt" : "none",
    maxLineDiffLength: 1000,
    tokenizeMaxLineLength: 1000,
    disableFileHeader: true,
    unsafeCSS: injectedStyles,
  } satisfies BaseDiffOptions & { disableFileHeader: boolean };
}

/** One module worker running the library's highlighting script, served as one of the page's assets. */
export function workerFactory(): Worker {
  return new Worker(workerUrl, { type: "module", name: "diffs-highlighter" });
}

/** A pool of two highlighting workers; word-level line diffs only where the pool asks for them. */
export function createPool(lineDiffType: LineDiffTypes): WorkerPoolManager {
  const pool = new WorkerPoolManager(
    {
      workerFactory,
      poolSize: 2,
      totalASTLRUCacheSize: 100,
      onWorkerError: (event) => console.error("Highlighting worker failed; highlighting on the page", event),
    },
    {
      theme: THEME_NAME,
      lineDiffType,
      maxLineDiffLength: 1000,
      tokenizeMaxLineLength: 1000,
      preferredHighlighter: "shiki-js",
    },
  );
  void pool.initialize().catch((error) => console.error("Highlighting workers did not start", error));
  return pool;
}

const pools = new Map<"word-alt" | "none", WorkerPoolManager>();

/** The pool of a diff style ("split" gets word diffs), made on first use; none without a window. */
export function getWorkerPool(style: DiffStyle | undefined): WorkerPoolManager | undefined {
  if (typeof window === "undefined" || typeof Worker === "undefined") return undefined;
  const type = style === "split" ? "word-alt" : "none";
  let pool = pools.get(type);
  if (!pool) {
    pool = createPool(type);
    pools.set(type, pool);
  }
  return pool;
}

/** Starts the code views' highlighting workers and the page's own highlighter before the first view. */
export function warmHighlighter() {
  getWorkerPool("unified");
}

/** The page's colour scheme handed to a view's host, so the injected dark rules follow the page. */
export function applyColorScheme(root: HTMLElement | undefined) {
  const host = root?.querySelector("diffs-container");
  if (!host) return;
  const scheme = document.documentElement.getAttribute("data-color-scheme");
  if (scheme === "dark" || scheme === "light") host.setAttribute("data-color-scheme", scheme);
  else host.removeAttribute("data-color-scheme");
}

/** Calls `apply` whenever the page's colour scheme attribute changes, until disposed. */
export function observeColorScheme(apply: () => void): () => void {
  if (typeof MutationObserver === "undefined") return () => {};
  const observer = new MutationObserver(apply);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-color-scheme"] });
  return () => observer.disconnect();
}
