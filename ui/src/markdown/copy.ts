import { iconPixels } from "../icon/icon";
import { showToast } from "../toast";

export interface CopyLabels {
  copy: string;
  copied: string;
  /** Title of the toast shown when the clipboard refuses the text. */
  failed?: string;
}

const SVG_NS = "http://www.w3.org/2000/svg";
const COPY_ICON = `<path d="M6.2513 6.24935V2.91602H17.0846V13.7493H13.7513M13.7513 6.24935V17.0827H2.91797V6.24935H13.7513Z" stroke="currentColor" stroke-linecap="round"/>`;
const CHECK_ICON = `<path d="M5 11.9657L8.37838 14.7529L15 5.83398" stroke="currentColor" stroke-linecap="square"/>`;
export const COPIED_RESET_MS = 2000;

export function createIcon(svgMarkup: string, slot: string): HTMLDivElement {
  const icon = document.createElement("div");
  icon.setAttribute("data-component", "icon");
  icon.setAttribute("data-size", "small");
  icon.setAttribute("data-slot", slot);
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("data-slot", "icon-svg");
  svg.setAttribute("fill", "none");
  svg.setAttribute("viewBox", "0 0 20 20");
  svg.setAttribute("aria-hidden", "true");
  // Sized as the Icon component sizes its frame and its svg: an svg without a size takes 300 px.
  const px = String(iconPixels("small"));
  icon.style.width = icon.style.height = `${px}px`;
  svg.setAttribute("width", px);
  svg.setAttribute("height", px);
  svg.innerHTML = svgMarkup;
  icon.append(svg);
  return icon;
}

export function setCopyState(button: HTMLElement, labels: CopyLabels, copied: boolean) {
  const label = copied ? labels.copied : labels.copy;
  if (copied) button.setAttribute("data-copied", "true");
  else button.removeAttribute("data-copied");
  button.setAttribute("aria-label", label);
  button.setAttribute("title", label);
}

export function createCopyButton(labels: CopyLabels): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.setAttribute("data-component", "icon-button");
  button.setAttribute("data-variant", "secondary");
  button.setAttribute("data-size", "normal");
  button.setAttribute("data-slot", "markdown-copy-button");
  setCopyState(button, labels, false);
  button.append(createIcon(COPY_ICON, "copy-icon"), createIcon(CHECK_ICON, "check-icon"));
  return button;
}

function isWrapper(element: Element | null): element is HTMLElement {
  return element?.getAttribute("data-component") === "markdown-code";
}

/**
 * Wraps every code block of the container with a copy button and handles their clicks. The
 * returned function removes the listener and cancels pending resets.
 */
export function setupCodeCopy(container: HTMLElement, labels: CopyLabels): () => void {
  for (const pre of Array.from(container.querySelectorAll("pre"))) {
    if (isWrapper(pre.parentElement)) continue;
    const wrapper = document.createElement("div");
    wrapper.setAttribute("data-component", "markdown-code");
    pre.replaceWith(wrapper);
    wrapper.append(pre, createCopyButton(labels));
  }
  for (const button of Array.from(container.querySelectorAll<HTMLElement>('[data-slot="markdown-copy-button"]')))
    setCopyState(button, labels, button.hasAttribute("data-copied"));

  const resets = new Map<HTMLElement, ReturnType<typeof setTimeout>>();
  const onClick = async (event: Event) => {
    const button = (event.target as Element | null)?.closest?.<HTMLElement>('[data-slot="markdown-copy-button"]');
    if (!button || !container.contains(button)) return;
    const text = button.closest('[data-component="markdown-code"]')?.querySelector("code")?.textContent ?? "";
    const clipboard = navigator.clipboard;
    if (!text || !clipboard) return;
    try {
      await clipboard.writeText(text);
    } catch {
      if (labels.failed) showToast({ variant: "error", title: labels.failed });
      return;
    }
    setCopyState(button, labels, true);
    clearTimeout(resets.get(button));
    resets.set(
      button,
      setTimeout(() => {
        resets.delete(button);
        setCopyState(button, labels, false);
      }, COPIED_RESET_MS),
    );
  };
  container.addEventListener("click", onClick);
  return () => {
    container.removeEventListener("click", onClick);
    for (const timer of resets.values()) clearTimeout(timer);
    resets.clear();
  };
}
