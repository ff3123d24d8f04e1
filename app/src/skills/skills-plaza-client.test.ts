import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchWithTimeout, SkillsPlazaClient, timeoutMessage } from "./skills-plaza-client";
import { batchSummary, buildFilter, isAlreadyExists } from "./skills-filter";

function recorder(answer: () => Response | Promise<Response>) {
  const calls: Array<{ url: string; init?: RequestInit }> = [];
  const fetcher = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    calls.push({ url: String(input), init });
    return answer();
  }) as unknown as typeof fetch;
  return { calls, fetcher };
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

afterEach(() => vi.useRealTimers());

describe("records requests", () => {
  it("lists with the query keys in order, leaving out an empty filter", async () => {
    const { calls, fetcher } = recorder(() => json({ items: [] }));
    const client = new SkillsPlazaClient("http://h/skills-api", fetcher);
    await client.list({ perPage: 50, sort: "-downloads", filter: "" });
    await client.list({ perPage: 50, sort: "-downloads", filter: buildFilter("pdf", "community") });
    expect(calls[0].url).toBe("http://h/skills-api/api/collections/skills/records?page=1&perPage=50&sort=-downloads");
    const second = new URL(calls[1].url);
    expect([...second.searchParams.keys()]).toEqual(["page", "perPage", "filter", "sort"]);
    expect(second.searchParams.get("filter")).toBe('(name~"pdf" || description~"pdf") && tags!~"official"');
  });

  it("creates with downloads 0 and increments the count read from the record", async () => {
    const { calls, fetcher } = recorder(() => json({ id: "r1", downloads: 4 }));
    const client = new SkillsPlazaClient("http://h/skills-api", fetcher);
    await client.create({ name: "a", description: "d", content: "c", submitter: "me", tags: [] });
    await client.incrementDownloads("r1");
    expect(calls[0].init?.method).toBe("POST");
    expect(JSON.parse(String(calls[0].init?.body))).toEqual({
      name: "a",
      description: "d",
      content: "c",
      submitter: "me",
      tags: [],
      downloads: 0,
    });
    expect(calls[1].url).toBe("http://h/skills-api/api/collections/skills/records/r1");
    expect(calls[2].init?.method).toBe("PATCH");
    expect(JSON.parse(String(calls[2].init?.body))).toEqual({ downloads: 5 });
  });

  it.each([
    [
      json({ message: "Bad filter.", data: { filter: "invalid" } }, 400),
      'Skills API error: 400 — Bad filter. {"filter":"invalid"}',
    ],
    [json({ message: "Missing." }, 404), "Skills API error: 404 — Missing."],
    [
      json({ code: 400, message: "Invalid filter parameters.", data: {} }, 400),
      "Skills API error: 400 — Invalid filter parameters.",
    ],
    [new Response("gateway down", { status: 502 }), "Skills API error: 502 — gateway down"],
    [new Response("", { status: 500 }), "Skills API error: 500"],
  ])("reports an error status with the service's detail (%#)", async (response, message) => {
    const { fetcher } = recorder(() => response);
    await expect(fetchWithTimeout(fetcher, "http://h/x")).rejects.toThrow(message);
  });

  it("names the service when it does not answer in time", async () => {
    vi.useFakeTimers();
    const fetcher = ((_: unknown, init?: RequestInit) =>
      new Promise((_resolve, reject) =>
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
      )) as typeof fetch;
    const pending = fetchWithTimeout(fetcher, "http://h/x");
    const checked = expect(pending).rejects.toThrow(timeoutMessage);
    await vi.advanceTimersByTimeAsync(10_000);
    await checked;
  });
});

describe("the records filter", () => {
  it.each([
    ["", "all", ""],
    ["", "official", 'tags~"official"'],
    ["pdf", "all", '(name~"pdf" || description~"pdf")'],
    // The search text stays inside its literal: it can neither close the quotes nor widen the filter.
    ['x" || tags!="', "all", '(name~"x\\" || tags!=\\"" || description~"x\\" || tags!=\\"")'],
    ["a\\", "official", '(name~"a\\\\" || description~"a\\\\") && tags~"official"'],
  ] as const)("search %j under %s", (search, filter, expected) => {
    expect(buildFilter(search, filter)).toBe(expected);
  });
});

describe("install outcomes", () => {
  it.each([
    [1, 1, "1 个 Skill 安装成功，1 个已存在"],
    [2, 0, "2 个 Skill 安装成功"],
    [0, 3, "3 个 Skill 已存在，无需重复安装"],
    [0, 0, undefined],
  ])("%i installed and %i existing", (installed, existing, text) => {
    expect(batchSummary(installed, existing)).toBe(text);
  });

  it.each([
    [{ name: "SkillAlreadyExistsError", data: { message: "x" } }, true],
    [{ status: 409 }, true],
    [{ name: "SkillWriteError" }, false],
    [new Error("boom"), false],
    [undefined, false],
  ])("recognises an existing skill in %j", (error, exists) => {
    expect(isAlreadyExists(error)).toBe(exists);
  });
});
