import type { Plugin } from "vite";

import { buildFileIconSprite, buildProviderSprite } from "./sprites";

const sprites: Record<string, { name: string; build: () => string }> = {
  "virtual:velmor-sprite/file-icons": { name: "file-icons.svg", build: () => buildFileIconSprite() },
  "virtual:velmor-sprite/providers": { name: "provider-icons.svg", build: () => buildProviderSprite() },
};

const devPrefix = "/@velmor-sprite/";
const textPrefix = "virtual:velmor-sprite-text/";

/**
 * Serves the kit's sprites: emitted as hashed assets in a build, from memory while serving. With
 * `inDocument` the sprite URL is empty, for a page that places the sprite markup in itself.
 */
export function velmorSprites(options: { inDocument?: boolean } = {}): Plugin {
  let serving = false;
  const cache = new Map<string, string>();
  const text = (id: string) => {
    if (!cache.has(id)) cache.set(id, sprites[id].build());
    return cache.get(id)!;
  };
  return {
    name: "velmor-sprites",
    configResolved(config) {
      serving = config.command === "serve";
    },
    resolveId(id) {
      if (id.startsWith(textPrefix)) return `\0${id}`;
      return id in sprites ? `\0${id}` : undefined;
    },
    load(id) {
      // The sprite's markup itself, for pages that place it in the document (the test gallery).
      if (id.startsWith(`\0${textPrefix}`))
        return `export default ${JSON.stringify(text(`virtual:velmor-sprite/${id.slice(textPrefix.length + 1)}`))};`;
      if (!id.startsWith("\0virtual:velmor-sprite/")) return undefined;
      const key = id.slice(1);
      if (options.inDocument) return `export default "";`;
      if (serving) return `export default ${JSON.stringify(devPrefix + sprites[key].name)};`;
      const ref = this.emitFile({ type: "asset", name: sprites[key].name, source: text(key) });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const entry = Object.entries(sprites).find(([, sprite]) => request.url === devPrefix + sprite.name);
        if (!entry) return next();
        response.setHeader("Content-Type", "image/svg+xml");
        response.end(text(entry[0]));
      });
    },
  };
}
