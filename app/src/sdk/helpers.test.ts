import { afterEach, describe, expect, it, vi } from "vitest";
import { Binary } from "./binary";
import { createFernwickClient } from "./client";
import { base64Decode, base64Encode, decode64 } from "./encode";
import { isTransientError, retry } from "./retry";

describe("folder encoding", () => {
  it.each(["/Users/ann/proj", "/home/用户/项目", "", "/a b/c?d=e&f", "~~~>>>???"])("round-trips %s", (text) => {
    const encoded = base64Encode(text);
    expect(encoded).not.toMatch(/[+/=]/);
    expect(base64Decode(encoded)).toBe(text);
  });

  it.each([
    ["L2hvbWUvdXNlcg", "/home/user"],
    ["*", undefined],
    ["abcde", undefined], // one character left over
    [undefined, undefined],
  ])("decode64(%s) gives %s", (input, expected) => expect(decode64(input)).toBe(expected));
});

describe("Binary", () => {
  const key = (item: { id: string }) => item.id;
  it.each([
    [[], "a", { found: false, index: 0 }],
    [["b", "d"], "a", { found: false, index: 0 }],
    [["b", "d"], "c", { found: false, index: 1 }],
    [["b", "d"], "e", { found: false, index: 2 }],
    [["b", "d", "f"], "f", { found: true, index: 2 }],
    // ordinal order: upper case sorts before lower case
    [["Z", "a"], "a", { found: true, index: 1 }],
  ])("search %j for %s", (ids, target, expected) => {
    expect(
      Binary.search(
        ids.map((id) => ({ id })),
        target,
        key,
      ),
    ).toEqual(expected);
  });

  it("insert keeps order and puts an equal key before the existing one", () => {
    const list = [{ id: "a" }, { id: "c", n: 1 }];
    Binary.insert(list, { id: "c", n: 2 }, key);
    Binary.insert(list, { id: "b" }, key);
    expect(list).toEqual([{ id: "a" }, { id: "b" }, { id: "c", n: 2 }, { id: "c", n: 1 }]);
  });

  it("orders identifiers by creation time", () => {
    const ids = ["msg_0190aa000002abc", "msg_0190aa000001xyz", "msg_0190ab000000aaa"];
    const list: { id: string }[] = [];
    for (const id of ids) Binary.insert(list, { id }, key);
    expect(list.map((item) => item.id)).toEqual(["msg_0190aa000001xyz", "msg_0190aa000002abc", "msg_0190ab000000aaa"]);
  });
});

describe("retry", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [new Error("Failed to fetch"), true],
    [new TypeError("NetworkError: FAILED TO FETCH"), true],
    ["connect ECONNREFUSED 127.0.0.1:4096", true],
    [{ name: "NotFoundError", data: { message: "missing" } }, false],
    [null, false],
  ])("isTransientError(%j) is %s", (error, expected) => expect(isTransientError(error)).toBe(expected));

  it("retries network failures with growing waits", async () => {
    vi.useFakeTimers();
    const run = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce(new Error("failed to fetch"))
      .mockRejectedValueOnce(new Error("Failed To Fetch"))
      .mockResolvedValueOnce("ok");
    const result = retry(run);
    await vi.advanceTimersByTimeAsync(499);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toBe("ok");
  });

  it("fails at once on a server's error answer", async () => {
    const error = { name: "UnknownError", data: { message: "boom" } };
    const run = vi.fn(() => Promise.reject(error));
    await expect(retry(run)).rejects.toBe(error);
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe("createFernwickClient", () => {
  function recorder(response: () => Response) {
    const requests: Request[] = [];
    const fetch = vi.fn(async (input: RequestInfo | URL) => {
      requests.push(input as Request);
      return response();
    });
    return { requests, fetch: fetch as unknown as typeof globalThis.fetch };
  }

  it.each([
    ["/home/ann/proj", "/home/ann/proj"],
    ["/home/安/proj", "%2Fhome%2F%E5%AE%89%2Fproj"],
  ])("sends folder %s as header %s", async (directory, header) => {
    const { requests, fetch } = recorder(() => Response.json({ healthy: true }));
    await createFernwickClient({ baseUrl: "http://127.0.0.1:4096/", fetch, directory }).global.health();
    expect(requests[0].headers.get("x-fernwick-directory")).toBe(header);
    expect(requests[0].url).toBe("http://127.0.0.1:4096/global/health");
  });

  it("leaves undefined query fields out and answers 204 with an empty object", async () => {
    const { requests, fetch } = recorder(
      () => new Response(null, { status: 204, headers: { "Content-Type": "application/json" } }),
    );
    const result = await createFernwickClient({ baseUrl: "http://h", fetch }).session.list({
      roots: true,
      limit: undefined,
    });
    expect(requests[0].url).toBe("http://h/session?roots=true");
    expect(result.data).toEqual({});
  });

  it.each([
    ["text/plain", "boom", "boom"],
    ["application/json", JSON.stringify({ name: "E", data: { message: "x" } }), { name: "E", data: { message: "x" } }],
  ])("rejects a 500 %s answer with its body", async (type, body, expected) => {
    const { fetch } = recorder(() => new Response(body, { status: 500, headers: { "Content-Type": type } }));
    const client = createFernwickClient({ baseUrl: "http://h", fetch, throwOnError: true });
    await expect(client.global.health()).rejects.toEqual(expected);
  });
});
