import { describe, expect, it } from "vitest";
import type { ModelEntry } from "../context/model-rules";
import { groupModels, isExpensive, modelInputs, modelReasons, rateHint, sourceName } from "./dialog-select-model-rules";

const entry = (providerID: string, id: string, extra: Partial<ModelEntry> = {}): ModelEntry =>
  ({
    id,
    name: extra.name ?? id,
    latest: false,
    provider: { id: providerID, name: extra.provider?.name ?? providerID, models: {} },
    ...extra,
  }) as ModelEntry;

describe("model pickers", () => {
  it.each([
    ["velmor", "Pro/moonshotai/Kimi-K2.5", true],
    ["other", "Kimi-K2.5-turbo", true],
    ["other", "kimi-k2.5", false],
    ["Pro", "zai-org/GLM-5", true],
    ["velmor", "GLM-4.6", false],
  ])("asks before choosing %s/%s: %s", (provider, model, expected) => {
    expect(isExpensive(provider, model)).toBe(expected);
  });

  it.each([
    [entry("x", "claude-sonnet"), "Anthropic"],
    [entry("x", "o3-mini"), "OpenAI"],
    [entry("x", "gemini-2"), "Google"],
    [entry("x", "grok-4"), "xAI"],
    [entry("x", "llama-3"), "Meta"],
    [entry("x", "kimi-k2.5"), "Velmor"],
    [entry("acme", "house-model", { provider: { id: "acme", name: "Acme", models: {} } }), "Acme"],
  ])("names the maker of %#", (model, expected) => {
    expect(sourceName(model)).toBe(expected);
  });

  it("gives the rate hint without regard to case, first match winning", () => {
    expect(rateHint(entry("x", "kimi-k2.5"))).toBe("积分消耗：4x · 支持图像识别");
    expect(rateHint(entry("x", "GLM-5"))).toBe("积分消耗：4x");
    expect(rateHint(entry("x", "MiniMax-M2.7"))).toBe("积分消耗：1x");
    expect(rateHint(entry("x", "gpt-5"))).toBeUndefined();
  });

  it("lists inputs from flags in fixed order, else from the older list, else none", () => {
    expect(
      modelInputs(entry("x", "a", { capabilities: { input: { pdf: true, text: true, image: true } } } as never)),
    ).toEqual(["text", "image", "pdf"]);
    expect(modelInputs(entry("x", "a", { modalities: { input: ["image", "text", "x-ray"] } } as never))).toEqual([
      "image",
      "text",
      "x-ray",
    ]);
    expect(modelInputs(entry("x", "a"))).toEqual([]);
    expect(modelReasons(entry("x", "a", { capabilities: { reasoning: false }, reasoning: true } as never))).toBe(false);
    expect(modelReasons(entry("x", "a", { reasoning: true } as never))).toBe(true);
  });

  it("puts popular providers first and keeps the others in order of appearance, names sorted", () => {
    const models = [
      entry("zeta", "b"),
      entry("openai", "z"),
      entry("alpha", "a"),
      entry("anthropic", "y"),
      entry("openai", "c"),
      entry("zeta", "a"),
    ];
    expect(groupModels(models).map((m) => `${m.provider.id}/${m.id}`)).toEqual([
      "anthropic/y",
      "openai/c",
      "openai/z",
      "zeta/a",
      "zeta/b",
      "alpha/a",
    ]);
  });
});
