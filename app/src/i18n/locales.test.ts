import { describe, expect, it } from "vitest";

import { detectLocale, locales, nextLocale } from "./locales";

describe("detectLocale", () => {
  it.each([
    [["zh-TW"], undefined, "zh"],
    [["zh-Hant-TW"], undefined, "zht"],
    [["zh-hant"], undefined, "zht"],
    [["pt-PT"], undefined, "br"],
    [["nb-NO"], undefined, "no"],
    [["nn"], undefined, "no"],
    [["en-GB"], undefined, "en"],
    [["en-US", "zh-CN"], undefined, "zh"],
    [["xx", "de-CH"], undefined, "de"],
    [["fr-CA", "de"], undefined, "fr"],
    [[], "ja-JP", "ja"],
    [["", "KO-kr"], undefined, "ko"],
    [["th-TH"], undefined, "th"],
    [[], undefined, "en"],
  ] as const)("%j (language %s) gives %s", (languages, language, code) => {
    expect(detectLocale({ languages, language })).toBe(code);
  });

  it("answers en without a browser environment", () => {
    expect(detectLocale(undefined)).toBe("en");
  });
});

describe("nextLocale", () => {
  it("cycles in table order and wraps from th to en", () => {
    expect(nextLocale("en")).toBe("zh");
    expect(nextLocale("th")).toBe("en");
    expect(locales).toHaveLength(15);
  });
});
