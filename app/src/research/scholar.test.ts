import { afterEach, describe, expect, it, vi } from "vitest";
import {
  cleanAbstract,
  formatAuthors,
  getReadDates,
  getUserId,
  markDateRead,
  paperHasContent,
  paperLink,
  safeLink,
  saveTopics,
  shownTopics,
} from "./scholar";

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("research digest rules", () => {
  it.each([
    [{ abstract: `Publication date ${"x".repeat(90)}` }, false],
    [{ abstract: "y".repeat(101) }, true],
    [{ abstract: "y".repeat(100) }, false],
    [{ cn_summary: "一二三四五六七八九十一" }, true],
    [{ cn_summary: "一二三四五六七八九十" }, false],
  ])("shows a paper with content only (%#)", (paper, shown) => {
    expect(paperHasContent(paper)).toBe(shown);
  });

  it("cleans abstracts of headings, dates and resolver links", () => {
    expect(
      cleanAbstract(
        "ABSTRACT  We study x. Publication date: 1 May 2024. Available online 2 May. See https://doi.org/10.1/abc now.",
      ),
    ).toBe("We study x. See  now.");
    expect(cleanAbstract(undefined)).toBe("");
  });

  it("names three authors and then et al.", () => {
    expect(formatAuthors(["A", "B", "C", "D"])).toBe("A, B, C et al.");
    expect(formatAuthors(["A", "B"])).toBe("A, B");
    expect(formatAuthors([])).toBe("");
  });

  it.each([
    ["https://example.org/p", "https://example.org/p"],
    ["http://example.org/p", "http://example.org/p"],
    ["javascript:alert(1)", undefined],
    ["file:///etc/passwd", undefined],
    ["not a url", undefined],
  ])("opens %s only as http or https", (url, link) => {
    expect(safeLink(url)).toBe(link);
  });

  it("falls back to the DOI resolver for a paper without a usable link", () => {
    expect(paperLink({ url: "javascript:x", doi: "10.1/abc" })).toBe("https://doi.org/10.1/abc");
    expect(paperLink({})).toBeUndefined();
  });

  it("shows the filtered topic's papers with content and drops empty topics", () => {
    const good = { cn_summary: "这是一段足够长的中文摘要内容" };
    const digest = { topics: { 经济增长: [good, { abstract: "short" }], 货币政策: [{ abstract: "short" }] } };
    expect(shownTopics(digest, undefined)).toEqual([["经济增长", [good]]]);
    expect(shownTopics(digest, "货币政策")).toEqual([]);
    expect(shownTopics(digest, "missing")).toEqual([]);
  });

  it("reads the user id and read dates, broken values as empty", () => {
    localStorage.setItem("velmor_oneapi_auth", JSON.stringify({ username: "alice" }));
    expect(getUserId()).toBe("alice");
    localStorage.setItem("velmor_username", "bob");
    expect(getUserId()).toBe("bob");
    localStorage.removeItem("velmor_username");
    localStorage.setItem("velmor_oneapi_auth", "{broken");
    expect(getUserId()).toBe("");
    localStorage.setItem("velmor_scholar_read_dates", "{broken");
    expect(getReadDates().size).toBe(0);
    markDateRead("2026-01-02");
    markDateRead("2026-01-02");
    expect([...getReadDates()]).toEqual(["2026-01-02"]);
  });

  it("saves only topics of the table, with their keywords, and reports a refused save", async () => {
    const calls: Array<{ url: string; body: string }> = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, body: String(init.body) });
      return new Response("{}", { status: calls.length === 1 ? 200 : 500 });
    });
    await saveTopics("u 1", new Set(["货币政策", "不存在的主题"]), ["AER"]);
    expect(calls[0].url).toMatch(/\/scholar-api\/api\/topics\?user_id=u%201$/);
    expect(JSON.parse(calls[0].body)).toEqual({
      topics: [
        {
          name: "货币政策",
          keywords: ["monetary policy", "interest rate", "central bank", "inflation targeting", "quantitative easing"],
        },
      ],
      preferred_journals: ["AER"],
    });
    await expect(saveTopics("u", new Set(), [])).rejects.toThrow("HTTP 500");
  });
});
