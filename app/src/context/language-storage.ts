import type { LanguageStore } from "../i18n";
import { Persist, readPersisted } from "../utils/persist";
import type { Platform } from "./platform";

/** The Language context's record kept under `language` in the global store file. */
export function persistedLanguageStore(platform: Platform): LanguageStore {
  const target = Persist.global("language", ["language.v1"]);
  const primary = platform.storage(target.storage);
  return {
    async read() {
      const text = await readPersisted(target, {}, primary, platform.storage()).catch(() => null);
      if (text === null) return undefined;
      try {
        return JSON.parse(text);
      } catch {
        return undefined;
      }
    },
    write(value) {
      void primary.setItem(target.key, JSON.stringify(value));
    },
  };
}
