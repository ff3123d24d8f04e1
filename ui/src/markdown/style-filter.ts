// Inline styles that typeset math and highlighted code write: colours, font styles and small
// lengths in em. Nothing that lifts an element out of the flow, layers it or loads anything.

const COLOUR = /^(#[0-9a-f]{3,8}|[a-z]+|rgba?\(\s*[\d.%\s,/]+\)|var\(--[a-z0-9-]+\))$/i;
const KEYWORD = /^[a-z-]+$/i;
const LENGTH = /^(-?(\d+(\.\d+)?|\.\d+))(em)?$/i;

// KaTeX's own lengths stay within a few dozen em; a larger one would push the formula over the
// text around it.
const LARGEST_LENGTH_EM = 50;

type Check = (value: string) => boolean;

function lengths(value: string): boolean {
  return value.split(/\s+/).every((part) => {
    const match = LENGTH.exec(part);
    if (!match) return false;
    if (!match[4] && Number(match[1]) !== 0) return false;
    return Math.abs(Number(match[1])) <= LARGEST_LENGTH_EM;
  });
}

const colour: Check = (value) => COLOUR.test(value);
const keyword: Check = (value) => KEYWORD.test(value);

const PROPERTIES: Record<string, Check> = {
  color: colour,
  "background-color": colour,
  "border-color": colour,
  "font-style": keyword,
  "font-weight": (value) => KEYWORD.test(value) || /^\d{3}$/.test(value),
  "text-decoration": (value) => value.split(/\s+/).every((part) => KEYWORD.test(part)),
  "border-style": keyword,
  "border-right-style": keyword,
  position: (value) => value.toLowerCase() === "relative",
  height: lengths,
  width: lengths,
  "min-width": lengths,
  "vertical-align": lengths,
  top: lengths,
  left: lengths,
  bottom: lengths,
  margin: lengths,
  "margin-top": lengths,
  "margin-right": lengths,
  "margin-left": lengths,
  "padding-left": lengths,
  "border-width": lengths,
  "border-top-width": lengths,
  "border-right-width": lengths,
  "border-bottom-width": lengths,
};

/** The declarations of an inline style that are safe to keep, joined again; "" when none is. */
export function filterStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    const check = PROPERTIES[property];
    if (!check || !value || /[\\<>"']/.test(value) || !check(value)) continue;
    kept.push(`${property}:${value}`);
  }
  return kept.join(";");
}
