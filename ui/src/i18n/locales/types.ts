import type { UiKey } from "../en";

/** A translated UI-kit table: English keys only; a key left out shows its English text. */
export type UiTable = Partial<Record<UiKey, string>>;
