import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const guarded = fileURLToPath(new URL("../src/overlays/floating-dom.ts", import.meta.url));

/**
 * Points every import of the placement library (the overlay primitives' among them) at the kit's
 * wrapper, whose `autoUpdate` waits for elements not yet in the document. The wrapper itself gets
 * the library.
 */
export function floatingGuard(): Plugin {
  return {
    name: "velmor-floating-guard",
    enforce: "pre",
    async resolveId(source, importer, options) {
      if (source !== "@floating-ui/dom" || !importer || importer === guarded) return null;
      return this.resolve(guarded, importer, { ...options, skipSelf: true });
    },
  };
}
