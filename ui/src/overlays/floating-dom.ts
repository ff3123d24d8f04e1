// The placement library as the overlay primitives use it, with one change: `autoUpdate` waits until
// the anchor and the floating element are in the document.
//
// Solid can run an overlay's effect while the elements it has just built still sit in a template's
// inert document, not yet inserted (an owner re-created in the same update that first shows it, such
// as the sidebar's project panel coming back once a new workspace's project is known). The library
// then walks ancestors that do not exist and throws, and the page falls to its error screen. Here the
// tracking starts once both elements are placed; elements that are never placed stop being watched.
import { autoUpdate as trackPlacement, type AutoUpdateOptions, type ReferenceElement } from "@floating-ui/dom";

export * from "@floating-ui/dom";

/** About ten seconds of frames: an overlay whose elements are not placed by then never will be. */
const waitFrames = 600;

function anchorOf(reference: ReferenceElement): Element | undefined {
  return reference instanceof Element ? reference : reference.contextElement;
}

const placed = (element: Element | undefined) => !element || element.isConnected;

export function autoUpdate(reference: ReferenceElement, floating: HTMLElement, update: () => void, options?: AutoUpdateOptions): () => void {
  const anchor = anchorOf(reference);
  if (placed(anchor) && placed(floating)) return trackPlacement(reference, floating, update, options);
  let stop: (() => void) | undefined;
  let frames = 0;
  let frame = requestAnimationFrame(function wait() {
    if (placed(anchor) && placed(floating)) {
      stop = trackPlacement(reference, floating, update, options);
      return;
    }
    if (++frames < waitFrames) frame = requestAnimationFrame(wait);
  });
  return () => {
    cancelAnimationFrame(frame);
    stop?.();
  };
}
