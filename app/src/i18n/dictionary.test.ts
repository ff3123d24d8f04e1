import { describe, expect, it } from "vitest";

import { buildDictionary } from "./dictionary";
import type { LocaleTables } from "./tables";

// Stand-in tables of one text each.
const tables = (loading: string) => ({ app: { "common.loading": loading }, ui: {} }) as unknown as LocaleTables;

describe("dictionaries", () => {
  it("give each set of tables its own texts, in any order and again, with English where a table has none", () => {
    const first = tables("Chargement");
    const second = tables("Laden");
    // Two sets for one locale: tables loaded again must not be answered with the earlier ones.
    const cases: [LocaleTables | undefined, "zh" | "en", string][] = [
      [first, "zh", "Chargement"],
      [second, "zh", "Laden"],
      [first, "zh", "Chargement"],
      [undefined, "en", "Loading"],
      [second, "zh", "Laden"],
    ];
    for (const [own, code, loading] of cases) {
      const dictionary = buildDictionary(code, own);
      expect([code, dictionary["common.loading"], dictionary["common.cancel"]]).toEqual([code, loading, "Cancel"]);
    }
  });
});
