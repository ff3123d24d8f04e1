import type { Plugin } from "vite";

const entryScript = /<script type="module" crossorigin src="([^"]+)"><\/script>/;

/**
 * The built page's entry module as a preload only: `start-entry.js` (a deferred script of the page)
 * adds the module once the first frame is on its way. A page without the entry script is unchanged.
 */
export function entryAsPreload(html: string): string {
  return html.replace(entryScript, '<link rel="modulepreload" crossorigin href="$1" data-entry>');
}

export function entryAfterFirstFrame(): Plugin {
  return {
    name: "velmor-entry-after-first-frame",
    apply: "build",
    transformIndexHtml: { order: "post", handler: entryAsPreload },
  };
}
