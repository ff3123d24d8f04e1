// The editable element's DOM and the prompt model, in both directions. Character offsets count a
// line break as one character, a pill as the length of its text and zero-width spaces as nothing.
import type { PromptPart } from "../../context/prompt/prompt";

export const ZWSP = "\u200B";
const zwspPattern = /\u200B/g;

type EditorPart = Exclude<PromptPart, { type: "image" }>;
type PillPart = Extract<PromptPart, { type: "file" | "agent" }>;

export const isBreak = (node: Node): node is HTMLBRElement =>
  node.nodeType === Node.ELEMENT_NODE && (node as Element).tagName === "BR";

export function isPill(node: Node): node is HTMLElement {
  if (node.nodeType !== Node.ELEMENT_NODE) return false;
  const type = (node as HTMLElement).dataset?.type;
  return (node as HTMLElement).tagName === "SPAN" && (type === "file" || type === "agent");
}

const visible = (text: string) => text.replace(zwspPattern, "");

/** The prompt's text: the contents of every part joined (images have none). */
export function promptText(parts: readonly PromptPart[]): string {
  return parts.map((part) => ("content" in part ? part.content : "")).join("");
}

/** Lines as text nodes with a `<br>` between them; an empty line among several holds one zero-width space. */
export function createTextFragment(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  const lines = text.split("\n");
  lines.forEach((line, index) => {
    if (index > 0) fragment.appendChild(document.createElement("br"));
    if (line) fragment.appendChild(document.createTextNode(line));
    else if (lines.length > 1) fragment.appendChild(document.createTextNode(ZWSP));
  });
  return fragment;
}

export function getNodeLength(node: Node): number {
  if (isBreak(node)) return 1;
  return visible(node.textContent ?? "").length;
}

export function getTextLength(node: Node): number {
  if (node.nodeType === Node.TEXT_NODE) return visible(node.textContent ?? "").length;
  if (isBreak(node)) return 1;
  let total = 0;
  node.childNodes.forEach((child) => (total += getTextLength(child)));
  return total;
}

export function getCursorPosition(editor: HTMLElement): number {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return 0;
  const range = selection.getRangeAt(0);
  if (!editor.contains(range.startContainer)) return 0;
  const before = document.createRange();
  before.selectNodeContents(editor);
  before.setEnd(range.startContainer, range.startOffset);
  return getTextLength(before.cloneContents());
}

// The raw offset inside a text node that leaves `count` visible characters before it.
function rawOffset(text: string, count: number): number {
  let seen = 0;
  for (let index = 0; index < text.length; index++) {
    if (seen === count) return index;
    if (text[index] !== ZWSP) seen++;
  }
  return text.length;
}

interface DomPoint {
  node: Node;
  offset: number;
}

const before = (node: Node): DomPoint => ({
  node: node.parentNode!,
  offset: Array.prototype.indexOf.call(node.parentNode!.childNodes, node),
});
const after = (node: Node): DomPoint => ({
  node: node.parentNode!,
  offset: Array.prototype.indexOf.call(node.parentNode!.childNodes, node) + 1,
});

/** The DOM position of a character offset, walking the editor's children. */
export function locate(editor: HTMLElement, position: number): DomPoint {
  let remaining = Math.max(0, position);
  const children = Array.from(editor.childNodes);
  for (const child of children) {
    const length =
      child.nodeType === Node.TEXT_NODE || isPill(child) || isBreak(child)
        ? getNodeLength(child)
        : getTextLength(child);
    if (length < remaining) {
      remaining -= length;
      continue;
    }
    if (child.nodeType === Node.TEXT_NODE)
      return { node: child, offset: rawOffset(child.textContent ?? "", remaining) };
    if (remaining === 0) return before(child);
    if (isPill(child)) return after(child);
    if (isBreak(child)) {
      const next = child.nextSibling;
      if (next && next.nodeType === Node.TEXT_NODE) return { node: next, offset: 0 };
      return after(child);
    }
    return locate(child as HTMLElement, remaining);
  }
  const last = editor.lastChild;
  if (last && last.nodeType === Node.TEXT_NODE) return { node: last, offset: (last.textContent ?? "").length };
  return { node: editor, offset: editor.childNodes.length };
}

export function setCursorPosition(editor: HTMLElement, position: number) {
  const point = locate(editor, position);
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.setStart(point.node, point.offset);
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
}

/** Moves one edge of a range to a character offset of the editor. */
export function setRangeEdge(editor: HTMLElement, range: Range, edge: "start" | "end", position: number) {
  const point = locate(editor, position);
  if (edge === "start") range.setStart(point.node, point.offset);
  else range.setEnd(point.node, point.offset);
}

export function createPill(part: PillPart): HTMLSpanElement {
  const pill = document.createElement("span");
  pill.setAttribute("contenteditable", "false");
  // A path or name reads in its own direction: "@src/util.py" stays so in a right-to-left sentence.
  pill.dir = "auto";
  pill.dataset.type = part.type;
  if (part.type === "file") pill.dataset.path = part.path;
  else pill.dataset.name = part.name;
  pill.textContent = part.content;
  return pill;
}

/** Empties the element and draws the parts; images are not part of the text. */
export function renderEditor(editor: HTMLElement, parts: readonly PromptPart[]) {
  editor.replaceChildren();
  for (const part of parts) {
    if (part.type === "text") {
      const fragment = createTextFragment(part.content);
      // A line break right after a pill needs no placeholder before it: the pill already holds the line.
      const first = fragment.firstChild;
      if (editor.lastChild && first && first.textContent === ZWSP && first.nextSibling && isBreak(first.nextSibling))
        first.remove();
      editor.appendChild(fragment);
    } else if (part.type === "file" || part.type === "agent") editor.appendChild(createPill(part));
  }
}

/** Reads the parts back from the DOM; browsers' editing may leave wrappers, which are walked too. */
export function parseFromDOM(editor: HTMLElement): PromptPart[] {
  const parts: EditorPart[] = [];
  let offset = 0;
  let pending = "";

  const flush = () => {
    const content = pending.replace(/\r\n?/g, "\n").replace(zwspPattern, "");
    pending = "";
    if (!content) return;
    parts.push({ type: "text", content, start: offset, end: offset + content.length });
    offset += content.length;
  };

  const pill = (element: HTMLElement) => {
    flush();
    const content = element.textContent ?? "";
    const range = { content, start: offset, end: offset + content.length };
    if (element.dataset.type === "file") parts.push({ type: "file", path: element.dataset.path ?? "", ...range });
    else parts.push({ type: "agent", name: element.dataset.name ?? "", ...range });
    offset += content.length;
  };

  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) pending += node.textContent ?? "";
    else if (isPill(node)) pill(node);
    else if (isBreak(node)) pending += "\n";
    else if (node.nodeType === Node.ELEMENT_NODE) node.childNodes.forEach(walk);
  };

  const children = Array.from(editor.childNodes);
  children.forEach((child, index) => {
    walk(child);
    const tag = child.nodeType === Node.ELEMENT_NODE ? (child as Element).tagName : "";
    if ((tag === "DIV" || tag === "P") && index < children.length - 1) pending += "\n";
  });
  flush();
  return parts.length ? parts : [{ type: "text", content: "", start: 0, end: 0 }];
}

/** The form `renderEditor` makes: pills, breaks, plain text, and zero-width spaces only beside a break. */
export function isNormalizedEditor(editor: HTMLElement): boolean {
  const children = Array.from(editor.childNodes);
  return children.every((child, index) => {
    if (isPill(child) || isBreak(child)) return true;
    if (child.nodeType !== Node.TEXT_NODE) return false;
    const text = child.textContent ?? "";
    if (!text.includes(ZWSP)) return true;
    if (text !== ZWSP) return false;
    const previous = children[index - 1];
    const next = children[index + 1];
    return (previous !== undefined && isBreak(previous)) || (index === 0 && next !== undefined && isBreak(next));
  });
}
