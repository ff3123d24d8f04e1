// The session page's key routing on the document: outside fields, buttons and dialogs, paging keys
// count as the user scrolling the list, and a printable key starts typing in the prompt editor.
import { pagingKeys } from "../scroll-gesture";

const keepsKeys = "input, textarea, select, button, [contenteditable='true'], [contenteditable=''], [data-prevent-autofocus]";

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
    if (focused?.closest?.(keepsKeys) || (focused as HTMLElement | null)?.isContentEditable) return;
    if (options.dialog.active()) return;
    if (options.view().terminal.opened()) return;
    if (pagingKeys.has(event.key)) {
      options.markScrollGesture();
      return;
    }
    if (event.key.length !== 1 || event.ctrlKey || event.metaKey) return;
    options.getInputRef()?.focus();
  };
}
