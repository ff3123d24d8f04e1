import tailwindcss from "@tailwindcss/vite";
import { resolve } from "node:path";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

import { velmorSprites } from "./scripts/vite-plugin-sprites";

// The component gallery that the end-to-end tests render inside the app window. It is not part of
// the product build: one self-contained script, built on demand by the test.
export default defineConfig({
  root: __dirname,
  plugins: [solid(), tailwindcss(), velmorSprites({ inDocument: true })],
  // The highlighting workers are module workers that load their languages on demand.
  worker: { format: "es" },
  build: {
    outDir: process.env.VELMOR_GALLERY_DIR ?? resolve(__dirname, "../build-gallery"),
    emptyOutDir: true,
    target: "safari16",
    minify: false,
    lib: {
      entry: resolve(__dirname, "gallery/main.tsx"),
      formats: ["iife"],
      name: "VelmorGallery",
      fileName: () => "gallery.js",
    },
  },
});
