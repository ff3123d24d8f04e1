import { describe, expect, it } from "vitest";
import {
  fallbackModel,
  isVisible,
  listModels,
  newestSet,
  nextVariant,
  parseModelText,
  withRecent,
  withVisibility,
  type ModelSettings,
} from "./model-rules";
import { makeProviderView, type ProviderCatalogue, type ProviderInfo } from "./providers";

const now = Date.parse("2025-06-01T00:00:00Z");
const monthsAgo = (months: number) => new Date(now - months * 30.5 * 24 * 3600 * 1000).toISOString().slice(0, 10);

const acme: ProviderInfo = {
  id: "acme",
  name: "Acme",
  models: {
    "old-large": { id: "old-large", name: "Old Large", family: "large", release_date: monthsAgo(8) },
    "new-large": { id: "new-large", name: "New Large (latest)", family: "large", release_date: monthsAgo(2) },
    "mid-large": { id: "mid-large", name: "Mid Large", family: "large", release_date: monthsAgo(3) },
    undated: { id: "undated", name: "Undated" },
    odd: { id: "odd", name: "Odd date", release_date: "sometime" },
    nofamily: { id: "nofamily", name: "No family", release_date: monthsAgo(1) },
  },
};
const other: ProviderInfo = { id: "other", models: { b: { id: "b" }, a: { id: "a" } } };
const gateway: ProviderInfo = {
  id: "velmor-backend",
  models: { "MiniMax/MiniMax-M2.7": { id: "MiniMax/MiniMax-M2.7" } },
};
const catalogue: ProviderCatalogue = {
  all: [acme, other, gateway, { id: "offline", models: { x: { id: "x" } } }],
  connected: ["acme", "other", "velmor-backend"],
  default: { other: "a" },
};

describe("model entries and visibility", () => {
  const entries = listModels([acme]);
  const newest = newestSet(entries, now);
  const find = (key: { providerID: string; modelID: string }) =>
    entries.find((entry) => entry.id === key.modelID && entry.provider.id === key.providerID);
  const settings: ModelSettings = { user: [], recent: [] };

  it('drops the first "(latest)" from names and marks the entry', () => {
    const entry = entries.find((item) => item.id === "new-large")!;
    expect([entry.name, entry.latest, entry.provider.id]).toEqual(["New Large", true, "acme"]);
  });

  it.each([
    ["new-large", true], // newest of its family within six months
    ["mid-large", false], // recent but not the newest of its family
    ["old-large", false], // eight months old with a newer family member
    ["nofamily", false], // models without a family never join the newest set
    ["undated", true],
    ["odd", true], // an unparseable date counts as none
    ["missing", true], // not in the catalogue
  ])("shows %s: %s", (modelID, shown) => {
    expect(isVisible({ providerID: "acme", modelID }, settings, newest, find)).toBe(shown);
  });

  it("lets the user's choice win in both directions", () => {
    const user = withVisibility(
      withVisibility([], { providerID: "acme", modelID: "old-large" }, true),
      { providerID: "acme", modelID: "new-large" },
      false,
    );
    const chosen = { user, recent: [] };
    expect(isVisible({ providerID: "acme", modelID: "old-large" }, chosen, newest, find)).toBe(true);
    expect(isVisible({ providerID: "acme", modelID: "new-large" }, chosen, newest, find)).toBe(false);
    expect(withVisibility(user, { providerID: "acme", modelID: "old-large" }, false)).toHaveLength(2);
  });
});

describe("recent models", () => {
  const key = (modelID: string) => ({ providerID: "p", modelID });
  it.each([
    [["a", "b", "c", "d", "e"], "f", ["f", "a", "b", "c", "d"]], // a sixth drops the oldest
    [["a", "b", "c"], "c", ["c", "a", "b"]], // a known one moves to the front, no duplicate
    [[], "a", ["a"]],
  ])("%j with %s gives %j", (before, added, after) => {
    expect(withRecent(before.map(key), key(added)).map((item) => item.modelID)).toEqual(after);
  });
});

describe("fallback model", () => {
  it.each([
    ["velmor-backend/MiniMax/MiniMax-M2.7", [], { providerID: "velmor-backend", modelID: "MiniMax/MiniMax-M2.7" }],
    [
      "offline/x",
      [
        { providerID: "bogus", modelID: "y" },
        { providerID: "other", modelID: "b" },
      ],
      { providerID: "other", modelID: "b" },
    ],
    [undefined, [], { providerID: "acme", modelID: "old-large" }], // first connected provider, no default: its first model
    ["acme/none", [], { providerID: "acme", modelID: "old-large" }],
    // The user's last choice outlives a relaunch, although the login wrote the gateway's default again.
    [
      "velmor-backend/MiniMax/MiniMax-M2.7",
      [{ providerID: "other", modelID: "b" }],
      { providerID: "other", modelID: "b" },
    ],
    // A choice whose provider is gone (disconnected, or not offered any more) gives way to the configured model.
    [
      "velmor-backend/MiniMax/MiniMax-M2.7",
      [{ providerID: "offline", modelID: "x" }],
      { providerID: "velmor-backend", modelID: "MiniMax/MiniMax-M2.7" },
    ],
  ])("config %s with recent %j gives %j", (config, recent, expected) => {
    expect(fallbackModel(catalogue, config, recent)).toEqual(expected);
  });

  it("uses a provider's default before its first model", () => {
    expect(fallbackModel({ ...catalogue, connected: ["other"] }, undefined, [])).toEqual({
      providerID: "other",
      modelID: "a",
    });
  });

  it.each([
    ["a/b/c", { providerID: "a", modelID: "b/c" }],
    ["plain", undefined],
    ["/x", undefined],
    ["", undefined],
  ])("parses %j", (text, key) => expect(parseModelText(text)).toEqual(key));
});

describe("variant cycle", () => {
  it("goes from none to the first, the second and back to none", () => {
    const seen: Array<string | undefined> = [];
    let current: string | undefined;
    for (let step = 0; step < 3; step++) seen.push((current = nextVariant(["low", "high"], current)));
    expect(seen).toEqual(["low", "high", undefined]);
    expect(nextVariant(["low", "high"], "gone")).toBeUndefined();
  });
});

describe("provider view", () => {
  const fernwick = (input: number): ProviderInfo => ({
    id: "fernwick",
    models: { free: { id: "free", cost: { input: 0 } }, other: { id: "other", cost: { input } } },
  });

  it.each([
    [0, ["openai"]],
    [3, ["fernwick", "openai"]],
  ])("counts the engine's provider as paid only with a costing model (input cost %i)", (input, paid) => {
    const view = makeProviderView({
      all: [fernwick(input), { id: "openai", models: {} }, { id: "local", models: {} }],
      connected: ["openai", "fernwick"],
      default: {},
    });
    expect(view.paid.map((provider) => provider.id)).toEqual(paid);
    expect(view.connected.map((provider) => provider.id)).toEqual(["fernwick", "openai"]); // catalogue order
    expect(view.popular.map((provider) => provider.id)).toEqual(["fernwick", "openai"]);
  });
});
