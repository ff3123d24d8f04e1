import { describe, expect, it } from "vitest";
import { isBinaryPath } from "./binary";
import { approxBytes, ContentCache } from "./content-cache";
import { normalizeSelectedLines } from "./line-range";

describe("file contents", () => {
  it("knows binary files by extension, in any case", () => {
    expect(isBinaryPath("docs/report.PDF")).toBe(true);
    expect(isBinaryPath("src/a.ts")).toBe(false);
  });

  it("evicts the least recently used file but never the one being loaded", () => {
    const cache = new ContentCache();
    for (let i = 0; i < 40; i++) cache.touch(`f${i}`, 10);
    cache.touch("f41", 10);
    expect(cache.evict(new Set(["f41"]))).toEqual(["f0"]);
    const big = new ContentCache();
    big.touch("old", 10);
    big.touch("huge", 30 * 1024 * 1024);
    expect(big.evict(new Set(["huge"]))).toEqual(["old"]);
    expect([...big.sizes.keys()]).toEqual(["huge"]);
  });

  it("estimates two bytes per character", () => {
    expect(approxBytes({ type: "text", content: "abc", diff: "d", patch: { hunks: [{ lines: ["xy", "z"] }] } })).toBe(
      14,
    );
  });

  it("stores a backwards selection in order with the sides exchanged", () => {
    expect(normalizeSelectedLines({ start: 20, end: 10, side: "left", endSide: "right" })).toEqual({
      start: 10,
      end: 20,
      side: "right",
      endSide: "left",
    });
    expect(normalizeSelectedLines({ start: 20, end: 10, side: "left" })).toEqual({ start: 10, end: 20, side: "left" });
  });
});
