// The parsing worker takes an answer in pieces, in any cut, and answers once its last piece is in.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { entryViews, type ListingColumns } from "./listing-columns";

const sent: Array<{ id: number; columns?: ListingColumns; error?: string }> = [];
let receive: (data: unknown) => void;

beforeAll(async () => {
  vi.spyOn(self, "postMessage").mockImplementation(
    ((message: (typeof sent)[number]) => void sent.push(message)) as typeof self.postMessage,
  );
  await import("./listing-worker");
  receive = (data) => (self.onmessage as (event: MessageEvent) => void)({ data } as MessageEvent);
});
afterAll(() => vi.restoreAllMocks());

const paths = (columns: ListingColumns | undefined) =>
  Array.from(entryViews(columns!), (view) => view?.path).filter(Boolean);

describe("the listing worker", () => {
  it("joins pieces cut inside characters and keeps answers apart", () => {
    const text = (names: string[]) =>
      new TextEncoder().encode(JSON.stringify(names.map((path) => ({ path, name: path, type: "file" }))));
    const first = text(["文档.txt", "b.ts"]);
    const second = text(["c.ts"]);
    for (let start = 0; start < first.length; start += 3) receive({ id: 1, piece: first.slice(start, start + 3) });
    receive({ id: 2, piece: second });
    receive({ id: 2, end: true });
    receive({ id: 1, end: true });
    expect(sent.map((message) => [message.id, paths(message.columns)])).toEqual([
      [2, ["c.ts"]],
      [1, ["文档.txt", "b.ts"]],
    ]);
  });

  it("answers a broken answer with its error once, and takes the next answer as new", () => {
    sent.length = 0;
    receive({ id: 3, piece: new TextEncoder().encode("[{") });
    receive({ id: 3, end: true });
    receive({ id: 4, end: true });
    expect(
      sent.map((message) => [
        message.id,
        !!message.error,
        paths(message.columns ?? { paths: [], names: [], flags: new Uint8Array() }),
      ]),
    ).toEqual([
      [3, true, []],
      [4, false, []],
    ]);
  });
});
