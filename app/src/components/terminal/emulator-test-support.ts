import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { Ghostty } from "ghostty-web";
import { vi } from "vitest";

let compiled: Promise<WebAssembly.Module> | undefined;

/** The package's emulator core (its WebAssembly), compiled once per test file. */
export function compiledCore(): Promise<WebAssembly.Module> {
  const wasm = path.join(path.dirname(createRequire(import.meta.url).resolve("ghostty-web")), "..", "ghostty-vt.wasm");
  compiled ??= readFile(wasm).then((bytes) => WebAssembly.compile(bytes));
  return compiled;
}

/**
 * An emulator over a core of its own: a core hands memory of a freed terminal to the next one
 * without clearing all of it, so tests that compare drawings do not share one.
 */
export async function freshGhostty(): Promise<Ghostty> {
  return new Ghostty(await WebAssembly.instantiate(await compiledCore(), { env: { log: () => undefined } }));
}

/**
 * Gives every canvas a 2D context that records each call and each property set, in order (the test
 * environment has no canvas of its own). Returns the record; the spy is undone by `vi.restoreAllMocks`.
 */
export function recordingContext(): string[] {
  const calls: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push(`${name}(${args.join(",")})`);
    };
  const context = new Proxy(
    { measureText: () => ({ width: 8, actualBoundingBoxAscent: 11, actualBoundingBoxDescent: 3 }) } as Record<
      string | symbol,
      unknown
    >,
    {
      get: (target, key) => (key in target ? target[key] : record(String(key))),
      set: (target, key, value) => {
        calls.push(`${String(key)}=${String(value)}`);
        target[key] = value;
        return true;
      },
    },
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as unknown as CanvasRenderingContext2D);
  return calls;
}
