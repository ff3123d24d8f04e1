// Brings a session's row in the sidebar into view once, when the session is opened.
import { createSignal } from "solid-js";

export function createSessionScroll() {
  const [scrollContainer, setScrollContainer] = createSignal<HTMLElement>();
  let scrollSessionKey: string | undefined;

  function scrollToSession(id: string, key: string) {
    const container = scrollContainer();
    if (!container || scrollSessionKey === key) return;
    const element = container.querySelector<HTMLElement>(`[data-session-id="${CSS.escape(id)}"]`);
    if (!element) return;
    scrollSessionKey = key;
    const box = element.getBoundingClientRect();
    const view = container.getBoundingClientRect();
    if (box.top >= view.top && box.bottom <= view.bottom) return;
    element.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }

  return { scrollContainer, setScrollContainer, scrollToSession };
}
