// Whether a line of text is cut off by its box, kept up to date while the box changes size.
import { createSignal, onCleanup, onMount, type Accessor } from "solid-js";

/** A box cuts its text when the text needs more width than the box shows. */
export const isCut = (element: HTMLElement | undefined): boolean =>
  !!element && element.scrollWidth > element.clientWidth;

/**
 * True while any of the elements cuts its text: measured once they are in the page, at every window
 * resize, and whenever one of them changes size (the row is laid out after the popover opens).
 */
export function createCutWatch(elements: () => readonly (HTMLElement | undefined)[]): Accessor<boolean> {
  const [cut, setCut] = createSignal(false);
  const measure = () => setCut(elements().some(isCut));
  onMount(() => {
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : undefined;
    for (const element of elements()) if (element) observer?.observe(element);
    onCleanup(() => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    });
  });
  return cut;
}
