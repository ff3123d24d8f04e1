import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

import { velmorSprites } from "./ui/scripts/vite-plugin-sprites";

// One Vitest run for the whole front end (desktop, app, ui).
export default defineConfig({
  plugins: [solid(), velmorSprites()],
  resolve: { conditions: ["development", "browser"] },
  test: {
    environment: "jsdom",
    include: ["desktop/src/**/*.test.{ts,tsx}", "app/src/**/*.test.{ts,tsx}", "ui/src/**/*.test.{ts,tsx}"],
    passWithNoTests: false,
    setupFiles: ["./vitest.setup.ts"],
    // Time limits catch hangs only: the full suite runs beside the native and end-to-end tests,
    // where a test that takes 1 s alone can take 20 s.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Half the cores: every worker asks the main process to transform its files and report its
    // tests, and with one worker per core beside the other tests the main process went unanswered
    // for a minute on a loaded machine (Vitest then fails the run, though every test passed).
    maxWorkers: "50%",
  },
});
