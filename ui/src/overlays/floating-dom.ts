// The placement library as the overlay primitives use it, with two changes: `autoUpdate` waits until
// the anchor and the floating element are in the document, and follows a floating element only while
// its content is open.
//
// Solid can run an overlay's effect while the elements it has just built still sit in a template's
// inert document, not yet inserted (an owner re-created in the same update that first shows it, such
// as the sidebar's project panel coming back once a new workspace's project is known). The library
// then walks ancestors that do not exist and throws, and the page falls to its error screen. Here the
// tracking starts once both elements are placed; elements that are never placed stop being watched.
//
// Tooltips stay mounted while closed (so a hover does not rebuild them), and the library follows every
// mounted one: listeners on each scrolling ancestor, resize and intersection observers, and a full
// placement (a dozen forced style and layout reads) whenever anything moves. With a hundred tooltips
// on a page, a change of language or of session placed all of them again in the click's frame. A
// floating element whose content is closed (`data-closed`) is now placed when it opens and followed
// until it closes.
import { autoUpdate as trackPlacement, type AutoUpdateOptions, type ReferenceElement } from "@floating-ui/dom";

export * from "@floating-ui/dom";

/** About ten seconds of frames: an overlay whose elements are not placed by then never will be. */
const waitFrames = 600;

function anchorOf(reference: ReferenceElement): Element | undefined {
  return reference instanceof Element ? reference : reference.contextElement;
}

const placed = (element: Element | undefined) => !element || element.isConnected;

const closed = (floating: HTMLElement) => !!floating.firstElementChild?.hasAttribute("data-closed");

/** Follows the floating element while its content is open: from each opening to the next closing. */
function trackWhileOpen(
  reference: ReferenceElement,
  floating: HTMLElement,
  update: () => void,
  options?: AutoUpdateOptions,
): () => void {
  let stop: (() => void) | undefined;
  const follow = () => {
    if (closed(floating)) {
      stop?.();
      stop = undefined;
    } else stop ??= trackPlacement(reference, floating, update, options);
  };
  follow();
  const watcher = new MutationObserver(follow);
  watcher.observe(floating, { childList: true, subtree: true, attributeFilter: ["data-closed"] });
  return () => {
    watcher.disconnect();
    stop?.();
  };
}

export function autoUpdate(
  reference: ReferenceElement,
  floating: HTMLElement,
  update: () => void,
  options?: AutoUpdateOptions,
): () => void {
  const anchor = anchorOf(reference);
  if (placed(anchor) && placed(floating)) return trackWhileOpen(reference, floating, update, options);
  let stop: (() => void) | undefined;
  let frames = 0;
  let frame = requestAnimationFrame(function wait() {
    if (placed(anchor) && placed(floating)) {
      stop = trackWhileOpen(reference, floating, update, options);
      return;
    }
    if (++frames < waitFrames) frame = requestAnimationFrame(wait);
  });
  return () => {
    cancelAnimationFrame(frame);
    stop?.();
  };
}
