// The English interface texts, read from the page's English table, so that suites (which run the
// window in English) look for what a key shows rather than repeating its wording.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const table = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "app", "src", "i18n", "locales", "en.ts");

let texts;

function load() {
  const found = new Map();
  // Each entry is a quoted key and a quoted text, the text possibly on the next line.
  for (const match of readFileSync(table, "utf8").matchAll(/^\s*("[^"\n]+"):\s*("(?:[^"\\\n]|\\.)*")/gm)) {
    found.set(JSON.parse(match[1]), JSON.parse(match[2]));
  }
  return found;
}

/** The English text of a key, with `{{name}}` placeholders filled from `params`; throws for a missing key. */
export function text(key, params = {}) {
  texts ??= load();
  const value = texts.get(key);
  if (value === undefined) throw new Error(`no English text for ${key}`);
  return value.replace(/\{\{(\w+)\}\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}
