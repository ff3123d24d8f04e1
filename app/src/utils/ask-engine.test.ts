import { describe, expect, it } from "vitest";
import { askEngine, askWaits } from "./ask-engine";

const notFound = { name: "NotFoundError", data: { message: "Terminal not found: pty_1" } };
const unauthorized = { name: "UnauthorizedError", data: { message: "Missing or wrong credentials" } };
const refused = () => new TypeError("Failed to connect to 127.0.0.1 port 41234: Connection refused");

describe("asking the engine until it answers", () => {
  it.each([
    ["found at once", [{ data: 1 }], { status: "found", value: { data: 1 } }, []],
    ["missing at once", [notFound], { status: "missing" }, []],
    [
      "found once the engine is back and the new password is known",
      [refused(), unauthorized, { data: 2 }],
      { status: "found", value: { data: 2 } },
      [250, 500],
    ],
    [
      "missing once the engine is back",
      [refused(), refused(), refused(), notFound],
      { status: "missing" },
      [250, 500, 1000],
    ],
  ] as const)("%s", async (_name, answers, expected, pauses) => {
    const queue: unknown[] = [...answers];
    const waited: number[] = [];
    const answer = await askEngine(
      () => {
        const next = queue.shift();
        return next instanceof Error || (next as { name?: string }).name ? Promise.reject(next) : Promise.resolve(next);
      },
      async (ms) => void waited.push(ms),
    );
    expect(answer).toEqual(expected);
    expect(waited).toEqual(pauses);
  });

  it("gives up as silent, with pauses that grow to a bound", async () => {
    const waited: number[] = [];
    const answer = await askEngine(
      () => Promise.reject(refused()),
      async (ms) => void waited.push(ms),
    );
    expect(answer).toEqual({ status: "silent" });
    expect(Math.max(...waited)).toBe(askWaits.longest);
    expect(waited.reduce((sum, ms) => sum + ms, 0)).toBeGreaterThanOrEqual(askWaits.total);
  });
});
