/** Values that can fill a "{{name}}" placeholder. */
export type TranslationParams = Record<string, string | number | boolean | null | undefined>;

const placeholder = /\{\{\s*([^{}\s]+)\s*\}\}/g;

/**
 * Fills "{{name}}" placeholders (blanks inside the braces allowed). With `keepMissing` a placeholder
 * without a value stays as written; otherwise it becomes an empty text.
 */
export function fillTemplate(text: string, params: TranslationParams | undefined, keepMissing: boolean): string {
  if (!params) return text;
  return text.replace(placeholder, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name) || params[name] === undefined || params[name] === null) {
      return keepMissing ? whole : "";
    }
    return String(params[name]);
  });
}

/** The placeholder names a text uses, in order of first appearance. */
export function placeholderNames(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(placeholder)) if (!names.includes(match[1])) names.push(match[1]);
  return names;
}
