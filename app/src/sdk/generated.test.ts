// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

const appFolder = resolve(__dirname, "../..");
const committed = resolve(__dirname, "gen");

function files(root: string): Map<string, string> {
  const result = new Map<string, string>();
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else result.set(relative(root, path), readFileSync(path, "utf8"));
    }
  };
  walk(root);
  return result;
}

describe("generated agent-server client", () => {
  const out = mkdtempSync(join(tmpdir(), "velmor-sdk-"));
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it("matches what the engine's OpenAPI document generates", () => {
    execFileSync(resolve(appFolder, "../node_modules/.bin/openapi-ts"), ["-f", "openapi-ts.config.mjs"], {
      cwd: appFolder,
      env: { ...process.env, FERNWICK_SDK_OUT: out },
      stdio: "pipe",
    });
    const fresh = files(out);
    const kept = files(committed);
    expect([...kept.keys()].sort()).toEqual([...fresh.keys()].sort());
    for (const [name, text] of fresh)
      expect(kept.get(name), `${name} differs; run npm run generate:sdk -w app`).toBe(text);
  }, 60_000);
});
