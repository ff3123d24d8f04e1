// Keys pressed while the terminal has the keyboard: which stay with the page, which go to the shell.

/** Copies a text through a hidden read-only text area and the document's copy command. */
export function copyText(text: string) {
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.style.position = "fixed";
  area.style.opacity = "0";
  area.style.pointerEvents = "none";
  document.body.appendChild(area);
  const focused = document.activeElement as HTMLElement | null;
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  focused?.focus?.();
  if (!copied) void navigator.clipboard?.writeText(text).catch(() => undefined);
}

/**
 * Keys the page handles before the emulator: a true answer keeps the key from the shell and lets it
 * go on to the page's own shortcuts. Copy is Ctrl+Shift+C (Cmd+C with a selection); Ctrl+` stays
 * with the page, which toggles the panel, and so does the command palette's shortcut (`appKey`).
 * `commandKey` tells the keys bound to the page's commands.
 */
export function handleTerminalKey(
  event: KeyboardEvent,
  selection: { has: () => boolean; text: () => string },
  appKey: (event: KeyboardEvent) => boolean = () => false,
  commandKey: (event: KeyboardEvent) => boolean = () => false,
): boolean {
  if (event.type !== "keydown") return false;
  if (appKey(event)) return true;
  // The emulator types Ctrl+Alt with a character key as that character, as AltGr types one, and
  // lets the key on to the page as well. When the page runs a command for it (Ctrl+Alt+T, a new
  // terminal), the shell must not get the letter too.
  if (event.ctrlKey && event.altKey && !event.metaKey && event.key.length === 1 && commandKey(event)) return true;
  const key = event.key.toLowerCase();
  if (event.ctrlKey && event.shiftKey && !event.metaKey && (key === "c" || event.code === "KeyC")) {
    if (selection.has()) copyText(selection.text());
    return true;
  }
  if (event.metaKey && !event.ctrlKey && !event.altKey && (key === "c" || event.code === "KeyC")) {
    if (!selection.has()) return false;
    copyText(selection.text());
    return true;
  }
  return event.ctrlKey && (event.key === "`" || event.code === "Backquote");
}
