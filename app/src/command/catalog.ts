// The live command list, its key map and the usage counts.
import { parseKeybind, signature } from "./keybind";

export type CommandSource = "palette" | "keybind" | "slash" | undefined;

export interface CommandOption {
  id: string;
  title: string;
  description?: string;
  category?: string;
  keybind?: string;
  slash?: string;
  disabled?: boolean;
  onSelect?: (source?: CommandSource) => void;
  /**
   * Runs when the palette highlights the command: previews its effect (the returned function undoes
   * it), or readies what choosing it will need.
   */
  onHighlight?: () => (() => void) | void;
}

export interface CatalogEntry {
  title: string;
  description?: string;
  category?: string;
  keybind?: string;
  slash?: string;
}

export interface Usage {
  count: number;
  lastUsed: number;
}

export const paletteId = "command.palette";
export const paletteDefault = "mod+shift+p";

/** Newest registration first; of several options with one id only the first is kept. */
export function liveOptions(registrations: ReadonlyArray<readonly CommandOption[]>): CommandOption[] {
  const seen = new Set<string>();
  const result: CommandOption[] = [];
  for (const list of registrations) {
    for (const option of list) {
      if (seen.has(option.id)) continue;
      seen.add(option.id);
      result.push(option);
    }
  }
  return result;
}

/** The user's stored binding when there is one, else the default; "none" and empty give nothing. */
export function resolveBinding(stored: string | undefined, fallback: string | undefined): string | undefined {
  const text = stored ?? fallback;
  if (!text || text.trim().toLowerCase() === "none") return undefined;
  return text;
}

export function buildKeyMap(
  options: readonly CommandOption[],
  stored: (id: string) => string | undefined,
  apple: boolean,
) {
  const map = new Map<string, CommandOption>();
  for (const option of options) {
    if (option.disabled) continue;
    const binding = resolveBinding(stored(option.id), option.keybind);
    for (const bind of parseKeybind(binding, apple)) {
      const sig = signature(bind);
      if (sig && !map.has(sig)) map.set(sig, option);
    }
  }
  return map;
}

export function paletteSignatures(stored: string | undefined, apple: boolean): Set<string> {
  const text = resolveBinding(stored, undefined) ?? paletteDefault;
  return new Set(
    parseKeybind(text, apple)
      .map(signature)
      .filter((sig): sig is string => !!sig),
  );
}

export function countUse(usage: Record<string, Usage>, id: string, now: number): Usage {
  return { count: (usage[id]?.count ?? 0) + 1, lastUsed: now };
}

export function frequentCommands(usage: Record<string, Usage>, limit = 5): string[] {
  return Object.entries(usage)
    .filter(([, entry]) => (entry?.count ?? 0) > 0)
    .map(([id, entry], index) => ({ id, count: entry.count, index }))
    .sort((a, b) => b.count - a.count || a.index - b.index)
    .slice(0, limit)
    .map((entry) => entry.id);
}

/** The commands the palette shows for an empty query. */
export function suggestedCommands(offered: readonly CommandOption[], frequent: readonly string[]): CommandOption[] {
  const byId = new Map(offered.map((option) => [option.id, option]));
  const pick = (ids: readonly string[]) =>
    ids.map((id) => byId.get(id)).filter((option): option is CommandOption => !!option);
  const fromUsage = pick(frequent);
  if (fromUsage.length > 0) return fromUsage.slice(0, 5);
  const fallback = pick(["session.new", "workspace.new", "session.previous", "session.next", "terminal.toggle"]);
  if (fallback.length > 0) return fallback;
  return offered.slice(0, 5);
}
