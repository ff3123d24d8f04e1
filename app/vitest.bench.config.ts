import { defineConfig, mergeConfig } from "vitest/config";
import base from "../vitest.config";

// Benchmarks of the front end: `npx vitest bench --run -c app/vitest.bench.config.ts`.
export default mergeConfig(
  base,
  defineConfig({
    test: {
      benchmark: { include: ["app/src/**/*.bench.ts"] },
      server: { deps: { inline: [/solid-js/] } },
    },
  }),
);
