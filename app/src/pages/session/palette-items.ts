// What the file palette lists for a filter text: commands and files, in the order it offers them.
import { suggestedCommands, type CommandOption } from "../../command/catalog";

export interface PaletteItem {
  id: string;
  type: "command" | "file";
  title: string;
  description?: string;
  keybind?: string;
  category: string;
  option?: CommandOption;
  path?: string;
}

export type PaletteMode = "files" | undefined;

export const recentLimit = 5;
export const rootLimit = 5;

/** The commands the palette may run: enabled, not suggestions of their own, not the palette itself. */
export function offeredCommands(options: readonly CommandOption[]): CommandOption[] {
  return options.filter(
    (option) => !option.disabled && !option.id.startsWith("suggested.") && option.id !== "file.open",
  );
}

export { suggestedCommands };

/** The page's file tabs as paths, the active one first, without duplicates, at most five. */
export function recentFiles(
  tabs: { all: readonly string[]; active?: string },
  pathFromTab: (key: string) => string | undefined,
): string[] {
  const keys = tabs.active ? [tabs.active, ...tabs.all] : [...tabs.all];
  const paths: string[] = [];
  for (const key of keys) {
    const path = pathFromTab(key);
    if (path && !paths.includes(path)) paths.push(path);
    if (paths.length === recentLimit) break;
  }
  return paths;
}

/** The files at the project's top level in locale order, at most five. */
export function rootFiles(nodes: ReadonlyArray<{ path: string; type: string }>): string[] {
  return nodes
    .filter((node) => node.type === "file")
    .map((node) => node.path)
    .sort((a, b) => a.localeCompare(b))
    .slice(0, rootLimit);
}

export interface PaletteSource {
  mode: PaletteMode;
  commands: () => PaletteItem[];
  suggested: () => PaletteItem[];
  recent: () => PaletteItem[];
  root: () => PaletteItem[];
  /** Resolves once the project's top level is listed (at once when it is). */
  rootListed: () => Promise<unknown> | undefined;
  search: (query: string) => Promise<PaletteItem[]>;
}

function unique(items: PaletteItem[]): PaletteItem[] {
  const seen = new Set<string>();
  return items.filter((item) => !seen.has(item.id) && !!seen.add(item.id));
}

/** The items for a filter text, before the list's own fuzzy filter and grouping. */
export async function paletteItems(text: string, source: PaletteSource): Promise<PaletteItem[]> {
  const query = text.trim();
  if (!query && source.mode === "files") {
    const items = unique([...source.recent(), ...source.root()]);
    if (items.length > 0) return items;
    const listing = source.rootListed();
    if (!listing) return items;
    await listing.catch(() => undefined);
    return unique([...source.recent(), ...source.root()]);
  }
  if (!query) return unique([...source.suggested(), ...source.recent()]);
  const found = await source.search(query).catch(() => [] as PaletteItem[]);
  if (source.mode === "files") return found;
  return unique([...source.commands(), ...found]);
}

/** The directory part of a path with its trailing "/", and the file name. */
export function splitPath(path: string): { directory: string; name: string } {
  const slash = path.lastIndexOf("/");
  return slash < 0
    ? { directory: "", name: path }
    : { directory: path.slice(0, slash + 1), name: path.slice(slash + 1) };
}
