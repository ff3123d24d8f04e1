import { createSignal, onCleanup, onMount, type Accessor } from "solid-js";

const agentTokens: Record<string, string> = {
  ask: "var(--icon-agent-ask-base)",
  build: "var(--icon-agent-build-base)",
  docs: "var(--icon-agent-docs-base)",
  plan: "var(--icon-agent-plan-base)",
};

/** The configured colour, else the built-in agents' token colours. */
export function agentColor(name: string | undefined, configured?: string): string | undefined {
  if (configured) return configured;
  return name ? agentTokens[name.toLowerCase()] : undefined;
}

/**
 * Tab, with or without Shift. WebKitGTK names the key of Shift+Tab "Unidentified" (the keyboard sends
 * ISO_Left_Tab); its code stays "Tab".
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || event.code === "Tab";
}

export function iife<T>(fn: () => T): T {
  return fn();
}

/** True while the element (or something inside it) has the focus. */
export function createFocusSignal(element: () => HTMLElement | undefined): Accessor<boolean> {
  const [focused, setFocused] = createSignal(false);
  onMount(() => {
    const target = element();
    if (!target) return;
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    target.addEventListener("focus", onFocus, true);
    target.addEventListener("blur", onBlur, true);
    onCleanup(() => {
      target.removeEventListener("focus", onFocus, true);
      target.removeEventListener("blur", onBlur, true);
    });
  });
  return focused;
}
