import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fetchUnreadCount } from "./message-centre";
import { saveAuthToLocal } from "./stored-auth";
import { createUnreadPoll, unreadPollMs } from "./unread-poll";

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("unread poll", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setVisibility("visible");
    localStorage.clear();
  });

  it("asks at start, every 300 s while visible, not while hidden, and again on becoming visible", async () => {
    let answer = 2;
    const fetchCount = vi.fn(async () => answer);
    const counts: number[] = [];
    const dispose = createRoot((dispose) => {
      createUnreadPoll({ fetchCount, setCount: (count) => counts.push(count) });
      return dispose;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchCount).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(unreadPollMs);
    expect(fetchCount).toHaveBeenCalledTimes(2);
    setVisibility("hidden");
    await vi.advanceTimersByTimeAsync(unreadPollMs * 3);
    expect(fetchCount).toHaveBeenCalledTimes(2);
    answer = 0;
    setVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchCount).toHaveBeenCalledTimes(3);
    expect(counts).toEqual([2, 2, 0]);
    dispose();
    await vi.advanceTimersByTimeAsync(unreadPollMs * 2);
    expect(fetchCount).toHaveBeenCalledTimes(3);
  });

  it("an older answer that arrives last does not replace a newer one", async () => {
    const answers: Array<(count: number) => void> = [];
    const counts: number[] = [];
    let poll: () => Promise<void> = async () => undefined;
    const dispose = createRoot((dispose) => {
      poll = createUnreadPoll({
        fetchCount: () => new Promise<number>((resolve) => answers.push(resolve)),
        setCount: (count) => counts.push(count),
      }).poll;
      return dispose;
    });
    void poll();
    answers[1](5);
    answers[0](9);
    await vi.advanceTimersByTimeAsync(0);
    expect(counts).toEqual([5]);
    dispose();
  });
});

describe("fetchUnreadCount", () => {
  afterEach(() => localStorage.clear());

  it.each([
    { name: "a count", answer: () => Response.json({ success: true, data: { count: 3 } }), count: 3 },
    {
      name: "a refusal",
      answer: () => Response.json({ success: false, message: "令牌无效" }, { status: 401 }),
      count: 0,
    },
    { name: "a network failure", answer: () => Promise.reject(new TypeError("offline")), count: 0 },
    { name: "text that is not JSON", answer: () => new Response("<html>"), count: 0 },
  ])("gives $count for $name and sends the stored token", async ({ answer, count }) => {
    saveAuthToLocal({ username: "ann", token: "sk-1", loginTime: 0, providerID: "velmor-backend" });
    const fetch = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => answer());
    expect(await fetchUnreadCount(fetch as unknown as typeof globalThis.fetch)).toBe(count);
    const [url, init] = fetch.mock.calls[0];
    expect(String(url)).toMatch(/\/msg-api\/unread-count$/);
    expect(new Headers(init?.headers).get("X-Velmor-Token")).toBe("sk-1");
  });

  it("asks nothing when nobody is signed in", async () => {
    const fetch = vi.fn();
    expect(await fetchUnreadCount(fetch as unknown as typeof globalThis.fetch)).toBe(0);
    expect(fetch).not.toHaveBeenCalled();
  });
});
