import type { AppKey } from "./en";

/** A translated app table: English keys only; a key left out shows its English text. */
export type AppTable = Partial<Record<AppKey, string>>;
