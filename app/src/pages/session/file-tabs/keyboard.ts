// The session page's key routing on the document: outside fields and dialogs, the keys that scroll
// count as the user scrolling the list, and outside buttons a printable key starts typing in the
// prompt editor.
import { listScrollKeys } from "../scroll-gesture";

const typesKeys = "input, textarea, select, [contenteditable='true'], [contenteditable=''], [data-prevent-autofocus]";

export interface HandleKeyDownOptions {
  dialog: { active(): unknown };
  getInputRef: () => HTMLElement | undefined;
  view: () => { terminal: { opened(): boolean } };
  markScrollGesture: () => void;
}

export function createHandleKeyDown(options: HandleKeyDownOptions) {
  return (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing) return;
    const focused = (event.target as Element | null) ?? document.activeElement;
    if (focused?.closest?.(typesKeys) || (focused as HTMLElement | null)?.isContentEditable) return;
    if (options.dialog.active()) return;
    const onButton = !!focused?.closest?.("button");
    const startsTyping = !onButton && !options.view().terminal.opened();
    // Space presses a focused button and, while the terminal panel is closed, starts typing in the
    // prompt (below); elsewhere it scrolls, as the other keys do wherever the focus is. Mod+Up and
    // Mod+Down move between messages: that scroll is the page's own.
    const scrolls =
      listScrollKeys.has(event.key) &&
      !(event.key === " " && (onButton || startsTyping)) &&
      !(event.key.startsWith("Arrow") && (event.ctrlKey || event.metaKey || event.altKey));
    if (scrolls) options.markScrollGesture();
    if (!startsTyping || event.key.length !== 1 || event.ctrlKey || event.metaKey) return;
    options.getInputRef()?.focus();
  };
}
