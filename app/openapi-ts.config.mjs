// Generates the typed agent-server client from the engine's OpenAPI document.
// `npm run generate:sdk -w app` rewrites app/src/sdk/gen; a Vitest check keeps the two in step.
import { fileURLToPath } from "node:url";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export const sdkGeneration = {
  input: process.env.FERNWICK_OPENAPI ?? here("../sidecars/fernwick-cli/openapi.json"),
  output: { path: process.env.FERNWICK_SDK_OUT ?? here("./src/sdk/gen"), clean: true },
  plugins: [
    { name: "@hey-api/client-fetch" },
    {
      name: "@hey-api/sdk",
      operations: { strategy: "single", containerName: "FernwickClient", nesting: "operationId" },
      paramsStructure: "flat",
    },
    "@hey-api/typescript",
  ],
};

export default sdkGeneration;
