import { registerCustomTheme } from "@pierre/diffs";

export const THEME_NAME = "Fernwick";

type Rule = [scopes: string[], token: string | undefined, fontStyle?: string];

// Later rules win for equal selectors; colours are design tokens, so the scheme can change
// without highlighting again.
const RULES: Rule[] = [
  [["comment", "punctuation.definition.comment", "string.comment"], "--syntax-comment"],
  [["entity.other.attribute-name"], "--syntax-property"],
  [["constant", "entity.name.constant", "variable.other.constant", "variable.language", "entity"], "--syntax-constant"],
  [["entity.name", "meta.export.default", "meta.definition.variable"], "--syntax-type"],
  [["meta.object.member"], "--syntax-primitive"],
  [
    [
      "variable.parameter.function",
      "meta.jsx.children",
      "meta.block",
      "meta.tag.attributes",
      "entity.name.constant",
      "meta.embedded.expression",
      "meta.template.expression",
      "string.other.begin.yaml",
      "string.other.end.yaml",
    ],
    "--syntax-punctuation",
  ],
  [["entity.name.function", "support.type.primitive"], "--syntax-primitive"],
  [["support.class.component"], "--syntax-type"],
  [["keyword"], "--syntax-keyword"],
  [
    [
      "keyword.operator",
      "storage.type.function.arrow",
      "punctuation.separator.key-value.css",
      "entity.name.tag.yaml",
      "punctuation.separator.key-value.mapping.yaml",
    ],
    "--syntax-operator",
  ],
  [["storage", "storage.type"], "--syntax-keyword"],
  [["storage.modifier.package", "storage.modifier.import", "storage.type.java"], "--syntax-primitive"],
  [
    ["string", "punctuation.definition.string", "string punctuation.section.embedded source", "entity.name.tag"],
    "--syntax-string",
  ],
  [["support"], "--syntax-primitive"],
  [["support.type.object.module", "variable.other.object", "support.type.property-name.css"], "--syntax-object"],
  [["meta.property-name"], "--syntax-property"],
  [["variable"], "--syntax-variable"],
  [["variable.other"], "--syntax-variable"],
  [
    [
      "invalid.broken",
      "invalid.illegal",
      "invalid.unimplemented",
      "invalid.deprecated",
      "message.error",
      "markup.deleted",
      "meta.diff.header.from-file",
      "punctuation.definition.deleted",
      "brackethighlighter.unmatched",
      "token.error-token",
    ],
    "--syntax-critical",
  ],
  [["carriage-return"], "--syntax-keyword"],
  [["string source"], "--syntax-variable"],
  [["string variable"], "--syntax-constant"],
  [
    [
      "source.regexp",
      "string.regexp",
      "string.regexp.character-class",
      "string.regexp constant.character.escape",
      "string.regexp source.ruby.embedded",
      "string.regexp string.regexp.arbitrary-repitition",
    ],
    "--syntax-regexp",
  ],
  [["support.constant"], "--syntax-primitive"],
  [["support.variable"], "--syntax-variable"],
  [["meta.module-reference"], "--syntax-info"],
  [["punctuation.definition.list.begin.markdown"], "--syntax-punctuation"],
  [["markup.heading", "markup.heading entity.name"], "--syntax-info", "bold"],
  [["markup.quote"], "--syntax-info"],
  [["markup.italic"], undefined, "italic"],
  [["markup.bold"], "--text-strong", "bold"],
  [
    [
      "markup.raw",
      "markup.inserted",
      "meta.diff.header.to-file",
      "punctuation.definition.inserted",
      "markup.changed",
      "punctuation.definition.changed",
      "markup.ignored",
      "markup.untracked",
    ],
    "--text-base",
  ],
  [["meta.diff.range"], "--syntax-unknown", "bold"],
  [["meta.diff.header"], "--syntax-unknown"],
  [["meta.separator"], "--syntax-unknown", "bold"],
  [["meta.output"], "--syntax-unknown"],
  [["meta.export.default"], "--syntax-unknown"],
  [
    [
      "brackethighlighter.tag",
      "brackethighlighter.curly",
      "brackethighlighter.round",
      "brackethighlighter.square",
      "brackethighlighter.angle",
      "brackethighlighter.quote",
    ],
    "--syntax-unknown",
  ],
  [["constant.other.reference.link", "string.other.link"], "--syntax-unknown", "underline"],
  [["token.info-token"], "--syntax-info"],
  [["token.warn-token"], "--syntax-warning"],
  [["token.debug-token"], "--syntax-info"],
];

export function fernwickTheme() {
  return {
    name: THEME_NAME,
    colors: { "editor.background": "transparent", "editor.foreground": "var(--text-base)" },
    fg: "var(--text-base)",
    bg: "transparent",
    tokenColors: RULES.map(([scope, token, fontStyle]) => ({
      scope,
      settings: {
        ...(token ? { foreground: `var(${token})` } : {}),
        ...(fontStyle ? { fontStyle } : {}),
      },
    })),
  };
}

let registered = false;

/** Registers the theme with the viewer library's highlighter registry (loaded on first use). */
export function registerFernwickTheme() {
  if (registered) return;
  registered = true;
  registerCustomTheme(THEME_NAME, async () => fernwickTheme());
}
