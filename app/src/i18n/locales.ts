/** Interface languages, in the order of the language commands and of cycling. */
export const locales = [
  "en",
  "zh",
  "zht",
  "ko",
  "de",
  "es",
  "fr",
  "da",
  "ja",
  "pl",
  "ru",
  "ar",
  "no",
  "br",
  "th",
] as const;

export type Locale = (typeof locales)[number];

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (locales as readonly string[]).includes(value);
}

/** The locale after `code` in the cycling order, wrapping from the last back to the first. */
export function nextLocale(code: Locale): Locale {
  return locales[(locales.indexOf(code) + 1) % locales.length];
}

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

// Tested in this order; the first preferred language that passes one decides.
const prefixRules: Array<[readonly string[], Locale]> = [
  [["ko"], "ko"],
  [["de"], "de"],
  [["es"], "es"],
  [["fr"], "fr"],
  [["da"], "da"],
  [["ja"], "ja"],
  [["pl"], "pl"],
  [["ru"], "ru"],
  [["ar"], "ar"],
  [["no", "nb", "nn"], "no"],
  [["pt"], "br"],
  [["th"], "th"],
];

function localeForTag(tag: string): Locale | undefined {
  const lower = tag.toLowerCase();
  if (lower.startsWith("zh")) return lower.includes("hant") ? "zht" : "zh";
  for (const [prefixes, code] of prefixRules) if (prefixes.some((prefix) => lower.startsWith(prefix))) return code;
  return undefined;
}

/** The starting language for the web view's preferred languages; `en` when none matches. */
export function detectLocale(
  nav: NavigatorLike | undefined = typeof navigator === "undefined" ? undefined : navigator,
): Locale {
  if (!nav) return "en";
  const preferred = nav.languages && nav.languages.length > 0 ? nav.languages : nav.language ? [nav.language] : [];
  for (const tag of preferred) {
    if (!tag) continue;
    const code = localeForTag(tag);
    if (code) return code;
  }
  return "en";
}
