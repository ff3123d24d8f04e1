import { afterEach, describe, expect, it, vi } from "vitest";
import { createAt, generateID, Identifier, timeDigits } from "./id";

const shape = /^[a-z]{3}_[0-9a-f]{12}[0-9A-Za-z]{14}$/;
const time = (id: string) => id.slice(4, 16);

describe("identifier time digits", () => {
  it.each([
    [1000, 1, false, "0000003e8001"],
    [1000, 1, true, "ffffffc17ffe"],
    [0, 1, false, "000000000001"],
    [1000, 4096, false, "0000003e9000"], // a counter past 4095 runs into the next millisecond's range
    [2 ** 36, 1, false, "000000000001"], // the digits repeat every 2^36 ms
  ])("at %i ms with counter %i (descending %s) are %s", (ms, counter, descending, digits) => {
    expect(timeDigits(ms, counter, descending)).toBe(digits);
  });
});

describe("identifier generator", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["session", "ses"],
    ["message", "msg"],
    ["permission", "per"],
    ["user", "usr"],
    ["part", "prt"],
    ["pty", "pty"],
  ] as const)("makes %s identifiers with the prefix %s and 30 characters", (kind, prefix) => {
    const id = Identifier.ascending(kind);
    expect(id).toMatch(shape);
    expect(id.startsWith(prefix + "_")).toBe(true);
    expect(id).toHaveLength(30);
    expect(Identifier.schema(kind).safeParse(id).success).toBe(true);
    expect(Identifier.schema(kind).safeParse("xyz_" + id.slice(4)).success).toBe(false);
  });

  it("counts within one millisecond and restarts the counter when the millisecond changes, even backwards", () => {
    const made = [createAt("message", false, 5000), createAt("part", false, 5000), createAt("message", false, 4999)];
    expect(made.map(time)).toEqual([
      timeDigits(5000, 1, false),
      timeDigits(5000, 2, false),
      timeDigits(4999, 1, false),
    ]);
    expect(made[0] < made[1]).toBe(true);
  });

  it("sorts ascending identifiers in the order made and descending ones the other way", () => {
    const ascending = Array.from({ length: 50 }, (_, index) =>
      createAt("message", false, 9000 + Math.floor(index / 7)),
    );
    expect([...ascending].sort()).toEqual(ascending);
    const descending = Array.from({ length: 50 }, (_, index) =>
      createAt("message", true, 9100 + Math.floor(index / 7)),
    );
    expect([...descending].sort()).toEqual([...descending].reverse());
  });

  it.each([
    ["msg_anything", "msg_anything"], // only the prefix is checked, not length or alphabet
    ["", undefined],
  ])("returns a given message identifier %j unchanged", (given, expected) => {
    const id = Identifier.ascending("message", given);
    if (expected) expect(id).toBe(expected);
    else expect(id).toMatch(shape);
  });

  it("refuses a given identifier of another kind with a clear text", () => {
    expect(() => generateID("message", false, "prt_123")).toThrow("ID prt_123 does not start with msg");
  });

  it("still makes identifiers without a cryptographic random source", () => {
    vi.stubGlobal("crypto", undefined);
    expect(Identifier.descending("part")).toMatch(shape);
  });
});
