import DOMPurify from "dompurify";

import { directionControlName } from "../helpers/bidi";
import { filterStyle } from "./style-filter";

let purifier: ReturnType<typeof DOMPurify> | undefined;

function instance() {
  purifier ??= DOMPurify(window);
  return purifier;
}

// Answers carry text that anyone may have written (web pages, files, tool output). Nothing in them
// may draw a control that asks for input, load a page, a stylesheet or a plugin, or change how the
// app's own addresses resolve.
const FORBIDDEN_TAGS = [
  "style",
  "form",
  "button",
  "select",
  "option",
  "optgroup",
  "datalist",
  "textarea",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "link",
  "meta",
  "base",
  "dialog",
  "portal",
  "image",
  "use",
  "feImage",
];
const FORBIDDEN_ATTRIBUTES = [
  "srcset",
  "background",
  "poster",
  "ping",
  "popover",
  "popovertarget",
  "formaction",
  "action",
];

// Classes of the converter's own output; other classes could borrow the app's layout rules
// (a utility class that fixes an element over the whole window, for one).
const ALLOWED_CLASS = /^(external-link|remote-image|task-list-mark|language-[^\s]+)$/;

// Math typesetting and highlighting write their own classes and inline styles; inside their
// output those stay (styles through the filter), everywhere else neither does.
const RENDERED_ROOT = ".katex, .katex-display, pre.shiki";

const LOCAL_SCHEMES = new Set(["file:", "data:", "blob:"]);
// The sanitiser's usual address rule, with project files, the app's own scheme and blobs added.
const ALLOWED_ADDRESS = /^(?:(?:(?:f|ht)tps?|mailto|tel|file|blob|velmor-app):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i;
const BASE = "velmor-relative://local/";

function pageScheme(): string | undefined {
  const protocol = typeof location === "undefined" ? undefined : location.protocol;
  return protocol && protocol !== "http:" && protocol !== "https:" ? protocol : undefined;
}

/**
 * Whether an address points inside the project or the app: a file, the app's own scheme, `data:`,
 * `blob:` or a relative path. Everything else would be fetched from a remote host.
 */
export function isLocalAddress(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address.trim(), BASE);
  } catch {
    return false;
  }
  if (url.protocol === "velmor-relative:") return true;
  return LOCAL_SCHEMES.has(url.protocol) || url.protocol === pageScheme();
}

// A remote image is not fetched: it becomes a link with its address, which opens in the browser.
function remoteImageLink(image: Element): Element {
  const address = image.getAttribute("src") ?? "";
  const alt = image.getAttribute("alt")?.trim();
  const link = image.ownerDocument.createElement("a");
  link.setAttribute("href", address);
  link.setAttribute("class", "external-link remote-image");
  link.setAttribute("rel", "noopener noreferrer");
  link.setAttribute("title", alt ? `${alt}\n${address}` : address);
  link.textContent = alt ? `${alt} (${address})` : address;
  return link;
}

// Task-list boxes stay visible as marks; no input control reaches the page.
function taskMark(input: Element): Element {
  const mark = input.ownerDocument.createElement("span");
  mark.setAttribute("class", "task-list-mark");
  mark.textContent = input.hasAttribute("checked") ? "☑" : "☐";
  return mark;
}

function containInputs(root: Element) {
  for (const input of Array.from(root.querySelectorAll("input"))) {
    if (input.getAttribute("type")?.toLowerCase() === "checkbox") input.replaceWith(taskMark(input));
    else input.remove();
  }
}

function containImages(root: Element) {
  for (const image of Array.from(root.querySelectorAll("img"))) {
    const address = image.getAttribute("src");
    if (address !== null && !isLocalAddress(address)) image.replaceWith(remoteImageLink(image));
  }
  for (const element of Array.from(root.querySelectorAll("[src]"))) {
    if (!isLocalAddress(element.getAttribute("src") ?? "")) element.removeAttribute("src");
  }
  for (const element of Array.from(root.querySelectorAll("*"))) {
    if (element.localName === "a") continue;
    for (const name of ["href", "xlink:href"]) {
      const address = element.getAttribute(name);
      if (address !== null && !isLocalAddress(address)) element.removeAttribute(name);
    }
  }
}

// Every link of an answer is an external link: a click goes to the desktop's link handler, which
// hands web, mail and phone addresses to the system and nothing else, so no link of an answer can
// move the window, not even to another of the app's own pages. A link of an SVG picture keeps its
// address in `href` for the handler to read.
function containLinks(root: Element) {
  for (const link of Array.from(root.querySelectorAll("a"))) {
    const address = link.getAttribute("href") ?? link.getAttribute("xlink:href");
    link.removeAttribute("xlink:href");
    if (address !== null) link.setAttribute("href", address);
    const classes = (link.getAttribute("class") ?? "").split(/\s+/).filter(Boolean);
    if (!classes.includes("external-link")) link.setAttribute("class", ["external-link", ...classes].join(" "));
  }
}

function containLayout(root: Element, rendered: boolean) {
  for (const element of Array.from(root.querySelectorAll("[class], [style]"))) {
    const trusted = rendered && element.closest(RENDERED_ROOT) !== null;
    const style = element.getAttribute("style");
    if (style !== null) {
      const kept = trusted ? filterStyle(style) : "";
      if (kept) element.setAttribute("style", kept);
      else element.removeAttribute("style");
    }
    if (trusted || !element.hasAttribute("class")) continue;
    const classes = (element.getAttribute("class") ?? "").split(/\s+/).filter((name) => ALLOWED_CLASS.test(name));
    if (classes.length) element.setAttribute("class", classes.join(" "));
    else element.removeAttribute("class");
  }
}

// Embeddings, overrides and isolates reorder the characters after them, so a command or a path in
// code could read as another one. In code each shows as its own mark (see markdown.css), which
// also ends its effect there; the text and a copy of it stay as written.
const DIRECTION_CONTROL = /[\u202A-\u202E\u2066-\u2069]/g;

function revealDirectionControls(root: Element) {
  const document = root.ownerDocument;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    if (text.data.search(DIRECTION_CONTROL) >= 0 && text.parentElement?.closest("pre, code")) found.push(text);
  }
  for (const text of found) {
    const parts = document.createDocumentFragment();
    let from = 0;
    for (const match of text.data.matchAll(DIRECTION_CONTROL)) {
      parts.append(text.data.slice(from, match.index));
      const mark = document.createElement("span");
      mark.setAttribute("data-direction-control", directionControlName(match[0]));
      mark.textContent = match[0];
      parts.append(mark);
      from = match.index + match[0].length;
    }
    parts.append(text.data.slice(from));
    text.replaceWith(parts);
  }
}

function purify(html: string, rendered: boolean): string {
  const purify = instance();
  if (!purify.isSupported) return "";
  const body = purify.sanitize(html, {
    USE_PROFILES: { html: true, mathMl: true, svg: true },
    SANITIZE_NAMED_PROPS: true,
    ALLOW_DATA_ATTR: false,
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
    FORBID_CONTENTS: ["style", "script"],
    ALLOWED_URI_REGEXP: ALLOWED_ADDRESS,
    RETURN_DOM: true,
  });
  if (!body) return "";
  containInputs(body);
  containImages(body);
  containLayout(body, rendered);
  containLinks(body);
  // Last, on the finished HTML: the highlighter reads a code block's markup as its text.
  if (rendered) revealDirectionControls(body);
  return body.innerHTML;
}

/**
 * The converter's HTML before math and highlighting: no inline styles, no classes but the
 * converter's own, so the rendered output added afterwards is the only styled markup.
 */
export function sanitizeSource(html: string): string {
  return purify(html, false);
}

/**
 * Sanitised HTML: HTML, MathML and SVG (KaTeX draws square roots, stretchy arrows and braces as
 * SVG), named properties prefixed, no `style` elements, and `script` and `style` gone with their
 * content. No controls, frames, plugins or document links; inline styles only inside typeset math
 * and highlighted code; remote images become links, and every link is an external link. `target` is
 * not kept: the desktop entry opens external links itself.
 */
export function sanitize(html: string): string {
  return purify(html, true);
}
