import { defineConfig } from "vite";
import solid from "vite-plugin-solid";
import tailwindcss from "@tailwindcss/vite";
import { resolve } from "node:path";

import { floatingGuard } from "../ui/scripts/vite-plugin-floating-guard";
import { velmorSprites } from "../ui/scripts/vite-plugin-sprites";
import { entryAfterFirstFrame } from "./scripts/vite-plugin-entry-after-frame";

// The build directory becomes the embedded asset table of the shell. CMake builds into its own
// binary folder through VELMOR_DIST_DIR; a plain `npm run build` writes ../dist.
export default defineConfig({
  root: __dirname,
  plugins: [solid(), tailwindcss(), velmorSprites(), floatingGuard(), entryAfterFirstFrame()],
  base: "/",
  build: {
    outDir: process.env.VELMOR_DIST_DIR ?? resolve(__dirname, "../dist"),
    emptyOutDir: true,
    // Files under 4 KiB become data: addresses inside the file that refers to them.
    assetsInlineLimit: 4096,
    // Chunk and asset names carry an 8-character content hash; the shell serves them by these keys.
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
    target: "safari16",
    sourcemap: false,
  },
  // Highlighting workers are module workers that load their languages on demand.
  worker: {
    format: "es",
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
});
