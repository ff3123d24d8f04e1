// For tests of texts shown in a right-to-left window: a text in another direction that ends in
// neutral characters ("...", "。", "!") reads in its own order only inside an isolate of its own.

const isolates = 'bdi, [dir="auto"], [dir="ltr"]';

/**
 * Each text node under `root` that contains `text`, named by whether it sits in an isolate inside
 * `root` (a `bdi`, an element whose direction comes from its text, or a left-to-right one):
 * "isolated: …" or "not isolated: …".
 */
export function isolation(root: Element, text: string): string[] {
  const found: string[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const value = node.nodeValue ?? "";
    if (!value.includes(text)) continue;
    const isolate = node.parentElement?.closest(isolates);
    const inside = !!isolate && (isolate === root || root.contains(isolate));
    found.push(`${inside ? "isolated" : "not isolated"}: ${value.trim()}`);
  }
  return found;
}
