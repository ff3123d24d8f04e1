// The app names its languages by short codes. Two of them mean something else to Intl: "br" is
// Breton there, not the Portuguese of Brazil, and "zht" is no language at all, so dates, numbers and
// durations formatted with the bare code come out in another language or in English.
const intlTags: Record<string, string> = { br: "pt-BR", zht: "zh-Hant" };

/** The tag Intl and Luxon know one of the app's language codes by. */
export function intlLocale(code: string): string {
  return intlTags[code] ?? code;
}
