import { describe, expect, it } from "vitest";
import { credits, formatCredits, planOf, usageColor } from "./profile-rules";

describe("profile numbers", () => {
  it.each([
    [999, "999"],
    [1_234, "1.2K"],
    [1_000_000, "1.0M"],
    [2_500_000, "2.5M"],
  ])("formats %i credits as %s", (value, text) => expect(formatCredits(value)).toBe(text));

  it.each([
    { account: { quota: 1_234_567, used_quota: 999 }, expected: { remaining: 1_234, used: 0, total: 1_234, share: 0 } },
    { account: undefined, expected: { remaining: 0, used: 0, total: 0, share: 0 } },
    { account: { quota: 0, used_quota: 5_000 }, expected: { remaining: 0, used: 5, total: 5, share: 100 } },
  ])("credits of $account", ({ account, expected }) => expect(credits(account)).toEqual(expected));

  it("reads an unknown plan as the free one and colours the bar by share", () => {
    expect(planOf("gold").label).toBe("免费版");
    expect(planOf("pro").label).toBe("专业版");
    expect([usageColor(59), usageColor(60), usageColor(85)]).toEqual([
      "var(--text-interactive-base, #2563eb)",
      "#f59e0b",
      "#ef4444",
    ]);
  });
});
