import { defineConfig, mergeConfig } from "vitest/config";
import base from "../vitest.config";

// Benchmarks of the front end: `npx vitest bench --run -c app/vitest.bench.config.ts`.
export default mergeConfig(
  base,
  defineConfig({
    test: {
      benchmark: { include: ["app/src/**/*.bench.{ts,tsx}", "ui/src/**/*.bench.{ts,tsx}"] },
      // Solid, and the libraries that render with it, are inlined so all of them share its browser build.
      server: { deps: { inline: [/solid-js/, /@solidjs/, /@kobalte/, /@solid-primitives/, /@corvu/] } },
    },
  }),
);
