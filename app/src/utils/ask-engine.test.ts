import { describe, expect, it } from "vitest";
import { askEngine, askWaits, type AskOptions } from "./ask-engine";

const notFound = { name: "NotFoundError", data: { message: "Terminal not found: pty_1" } };
const unauthorized = { name: "UnauthorizedError", data: { message: "Missing or wrong credentials" } };
const refused = () => new TypeError("Failed to connect to 127.0.0.1 port 41234: Connection refused");
// As the shell's HTTP facility words them.
const shellRefused = () =>
  new TypeError(
    "error sending request for url (http://127.0.0.1:41234/pty/pty_1): Couldn't connect to server (ECONNREFUSED)",
  );
const shellReset = () =>
  new TypeError("error sending request for url (http://127.0.0.1:41234/pty/pty_1): Recv failure (ECONNRESET)");

async function ask(answers: readonly unknown[], options?: AskOptions) {
  const queue: unknown[] = [...answers];
  const waited: number[] = [];
  const answer = await askEngine(
    () => {
      const next = queue.shift();
      return next instanceof Error || (next as { name?: string }).name ? Promise.reject(next) : Promise.resolve(next);
    },
    async (ms) => void waited.push(ms),
    options,
  );
  return { answer, waited };
}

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
    [
      "a refused connection is asked again unless told to stop",
      [shellRefused(), notFound],
      { status: "missing" },
      [250],
    ],
  ] as const)("%s", async (_name, answers, expected, pauses) => {
    const { answer, waited } = await ask(answers);
    expect(answer).toEqual(expected);
    expect(waited).toEqual(pauses);
  });

  it.each([
    ["refused at once", [shellRefused()], { status: "refused" }, []],
    ["refused in other words", [refused()], { status: "refused" }, []],
    ["a broken request, then refused", [shellReset(), shellRefused()], { status: "refused" }, [250]],
    ["a wrong password means an engine listens: asked again", [unauthorized, notFound], { status: "missing" }, [250]],
    ["an answer is taken as ever", [{ data: 3 }], { status: "found", value: { data: 3 } }, []],
  ] as const)("told to stop when refused: %s", async (_name, answers, expected, pauses) => {
    const { answer, waited } = await ask(answers, { stopWhenRefused: true });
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
