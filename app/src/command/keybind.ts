// Key-binding text: comma-separated alternatives of "+"-joined tokens; "mod" is Command on Apple
// platforms and Control elsewhere; "none" or an empty text is no binding.

export interface Keybind {
  key: string;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  alt: boolean;
}

export function isApplePlatform(name: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /Mac|iPod|iPhone|iPad/.test(name);
}

export function parseKeybind(text: string | undefined, apple = isApplePlatform()): Keybind[] {
  if (!text) return [];
  const trimmed = text.trim().toLowerCase();
  if (!trimmed || trimmed === "none") return [];
  return trimmed.split(",").map((alternative) => {
    const bind: Keybind = { key: "", ctrl: false, meta: false, shift: false, alt: false };
    for (const raw of alternative.trim().split("+")) {
      const token = raw.trim();
      if (token === "ctrl" || token === "control") bind.ctrl = true;
      else if (token === "meta" || token === "cmd" || token === "command") bind.meta = true;
      else if (token === "mod") apple ? (bind.meta = true) : (bind.ctrl = true);
      else if (token === "alt" || token === "option") bind.alt = true;
      else if (token === "shift") bind.shift = true;
      else if (token) bind.key = token;
    }
    return bind;
  });
}

/** The name of a key event's key: lower case, with "comma", "plus" and "space" spelled out. */
export function normalizeKey(key: string): string {
  if (key === ",") return "comma";
  if (key === "+") return "plus";
  if (key === " ") return "space";
  return key.toLowerCase();
}

const modifierSum = (mods: { ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }) =>
  (mods.ctrl ? 1 : 0) + (mods.meta ? 2 : 0) + (mods.shift ? 4 : 0) + (mods.alt ? 8 : 0);

export function signature(bind: Keybind): string | undefined {
  return bind.key ? `${bind.key}:${modifierSum(bind)}` : undefined;
}

export function signatureFromEvent(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">,
): string {
  return `${normalizeKey(event.key)}:${modifierSum({ ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey, alt: event.altKey })}`;
}

const keyNames: Record<string, string> = {
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
  comma: ",",
  plus: "+",
  space: "Space",
};

function keyLabel(key: string): string {
  if (keyNames[key]) return keyNames[key];
  if (key.length === 1) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1);
}

/** Display text of the first alternative: "⇧⌘P" on Apple platforms, "Ctrl+Shift+P" elsewhere. */
export function formatKeybind(text: string | undefined, apple = isApplePlatform()): string {
  const [bind] = parseKeybind(text, apple);
  if (!bind) return "";
  const key = bind.key ? keyLabel(bind.key) : "";
  if (apple) {
    return `${bind.ctrl ? "⌃" : ""}${bind.alt ? "⌥" : ""}${bind.shift ? "⇧" : ""}${bind.meta ? "⌘" : ""}${key}`;
  }
  const parts: string[] = [];
  if (bind.ctrl) parts.push("Ctrl");
  if (bind.alt) parts.push("Alt");
  if (bind.shift) parts.push("Shift");
  if (bind.meta) parts.push("Meta");
  if (key) parts.push(key);
  return parts.join("+");
}
