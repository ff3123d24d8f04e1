import type { Plugin } from "vite";

import { buildFileIconSprite, buildProviderSprite } from "./sprites";

const sprites: Record<string, { name: string; build: () => string }> = {
  "virtual:velmor-sprite/file-icons": { name: "file-icons.svg", build: () => buildFileIconSprite() },
  "virtual:velmor-sprite/providers": { name: "provider-icons.svg", build: () => buildProviderSprite() },
};

const devPrefix = "/@velmor-sprite/";

/** Serves the kit's sprites: emitted as hashed assets in a build, from memory while serving. */
export function velmorSprites(): Plugin {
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
      return id in sprites ? `\0${id}` : undefined;
    },
    load(id) {
      if (!id.startsWith("\0virtual:velmor-sprite/")) return undefined;
      const key = id.slice(1);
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
