import { describe, expect, it } from "vitest";

import { builtinI18n } from "./context";

describe("built-in UI-kit translator", () => {
  it.each([
    ["ui.list.empty", undefined, "No results"],
    ["ui.no.such.key", undefined, "ui.no.such.key"],
    ["ui.sessionTurn.retry.inSeconds", {}, "in s"],
    ["ui.sessionTurn.retry.inSeconds", { seconds: 3 }, "in 3s"],
    ["ui.tool.agent", undefined, "{{type}} Agent"],
  ] as const)("%s with %j gives %s", (key, params, text) => {
    expect(builtinI18n.t(key, params)).toBe(text);
  });

  it("speaks English", () => {
    expect(builtinI18n.locale()).toBe("en");
  });
});
