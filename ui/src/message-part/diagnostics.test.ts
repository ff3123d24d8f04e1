import { describe, expect, it } from "vitest";

import { getDiagnostics } from "./diagnostics";
import type { Diagnostic } from "./types";

const entry = (severity: number, message: string): Diagnostic => ({
  severity,
  message,
  range: { start: { line: 0, character: 0 } },
});

describe("getDiagnostics", () => {
  const map = {
    "/p/a.ts": [
      entry(1, "e1"),
      entry(2, "w1"),
      entry(1, "e2"),
      entry(1, "e3"),
      entry(2, "w2"),
      entry(1, "e4"),
      entry(1, "e5"),
    ],
    "/p/b.ts": [entry(1, "other")],
  };
  it.each([
    ["five errors and two warnings give the first three errors", map, "/p/a.ts", ["e1", "e2", "e3"]],
    ["another file's errors are not shown", map, "/p/c.ts", []],
    ["no map", undefined, "/p/a.ts", []],
    ["no path", map, undefined, []],
  ])("%s", (_, diagnostics, path, expected) => {
    expect(getDiagnostics(diagnostics, path).map((d) => d.message)).toEqual(expected);
  });
});
