import type { Locale } from "./locales";

/** Where the language choice is kept: the record `{ locale }` under the key `language`. */
export interface LanguageStore {
  /** The stored record, or undefined when nothing is stored; may answer asynchronously. */
  read(): unknown | Promise<unknown>;
  write(value: { locale: Locale }): void;
}

// FIXME: stand-in until the shared persistence layer is mounted here; the provider's `store`
// property then receives the global store file's `language` key and this local copy goes away.
export const localLanguageStore: LanguageStore = {
  read() {
    try {
      const text = globalThis.localStorage?.getItem("language");
      return text ? JSON.parse(text) : undefined;
    } catch {
      return undefined;
    }
  },
  write(value) {
    try {
      globalThis.localStorage?.setItem("language", JSON.stringify(value));
    } catch {
      // A page without storage keeps the choice for this session only.
    }
  },
};
