import { vi } from "vitest";

/**
 * Gives every canvas a 2D context that records each call and each property set, in order (the test
 * environment has no canvas of its own). Returns the record; the spy is undone by `vi.restoreAllMocks`.
 */
export function recordingContext(): string[] {
  const calls: string[] = [];
  const record = (name: string) => (...args: unknown[]) => {
    calls.push(`${name}(${args.join(",")})`);
  };
  const context = new Proxy(
    { measureText: () => ({ width: 8, actualBoundingBoxAscent: 11, actualBoundingBoxDescent: 3 }) } as Record<string | symbol, unknown>,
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
