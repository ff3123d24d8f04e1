// The UI kit's component gallery: a test-only bundle built from the source tree and run inside the
// real app window, where the kit's stylesheet cascades as it does for the product.
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { startApp } from "./app.mjs";

/**
 * Builds the gallery bundle, starts the app and runs the bundle in its page, which then offers
 * `window.__velmorGallery`. Resolves to { app, close() }; close() ends the app and removes the bundle.
 */
export async function startGallery() {
  const source = process.env.VELMOR_SOURCE_DIR;
  if (!source) throw new Error("VELMOR_SOURCE_DIR is not set; run the end-to-end tests through CTest");
  const galleryDir = await mkdtemp(path.join(os.tmpdir(), "velmor-gallery-"));
  let app;
  const close = async () => {
    await app?.close();
    await rm(galleryDir, { recursive: true, force: true });
  };
  try {
    execFileSync(
      process.execPath,
      [
        path.join(source, "node_modules", "vite", "bin", "vite.js"),
        "build",
        "-c",
        "ui/vite.gallery.config.ts",
        "--logLevel",
        "error",
      ],
      {
        cwd: source,
        env: { ...process.env, VELMOR_GALLERY_DIR: galleryDir },
        stdio: ["ignore", "pipe", "pipe"],
      },
    );
    const bundle = await readFile(path.join(galleryDir, "gallery.js"), "utf8");
    app = await startApp();
    await app.waitForPage();
    await app.execute(bundle);
    return { app, close };
  } catch (error) {
    await close();
    throw error;
  }
}
