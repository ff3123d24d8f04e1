import { describe, expect, it } from "vitest";

import { buildProviderSprite } from "../../scripts/sprites";
import { PROVIDER_ICON_IDS } from "./provider-ids";

describe("provider sprite", () => {
  it("has one symbol for every provider with a logo", () => {
    const doc = new DOMParser().parseFromString(buildProviderSprite(), "image/svg+xml");
    const ids = [...doc.querySelectorAll("symbol")].map((symbol) => symbol.id);
    expect(ids).toEqual([...PROVIDER_ICON_IDS]);
    expect(doc.getElementById("anthropic")?.querySelector("path")).not.toBeNull();
  }, 60_000);
});
