import DOMPurify from "dompurify";

let purifier: ReturnType<typeof DOMPurify> | undefined;

function instance() {
  purifier ??= DOMPurify(window);
  return purifier;
}

/**
 * Sanitised HTML: HTML, MathML and SVG (KaTeX draws square roots, stretchy arrows and braces as
 * SVG), named properties prefixed, no `style` elements, and `script` and `style` gone with their
 * content. `target` is not kept: the desktop entry opens external links itself.
 */
export function sanitize(html: string): string {
  const purify = instance();
  if (!purify.isSupported) return "";
  return purify.sanitize(html, {
    USE_PROFILES: { html: true, mathMl: true, svg: true },
    SANITIZE_NAMED_PROPS: true,
    FORBID_TAGS: ["style"],
    FORBID_CONTENTS: ["style", "script"],
  });
}
