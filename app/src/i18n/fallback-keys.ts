import { en, type AppKey } from "./locales/en";
import type { Locale } from "./locales";

// Keys a locale may leave to English: texts that only the product itself added, and for Thai also
// the document previews and one tool label.
const productAdditions = (Object.keys(en) as AppKey[]).filter(
  (key) =>
    /^(prompt|demo)\.suggestion\.[1-4]$/.test(key) ||
    key === "prompt.command.active.remove" ||
    key.startsWith("prompt.toast.attachmentTooLarge.") ||
    key === "settings.general.section.voice" ||
    key.startsWith("settings.voice.") ||
    key.startsWith("provider.manage.") ||
    /^(toast\.update|dialog\.update|settings\.appearance|profile|deepLink)\./.test(key),
);
const thaiExtras = [...(Object.keys(en) as AppKey[]).filter((key) => /^(word|preview)\./.test(key)), "ui.tool.loaded"];

/** The keys that a locale's tables leave out, so that they show their English text. */
export function englishFallbackKeys(code: Locale): ReadonlySet<string> {
  if (code === "en" || code === "zh") return new Set();
  return new Set(code === "th" ? [...productAdditions, ...thaiExtras] : productAdditions);
}
