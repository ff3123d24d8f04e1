import { defaults, fileExtensions, fileNames, folderNames } from "./icon-table";

/** The last segment of a path, after trailing slashes and backslashes are removed. */
export function basenameOf(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return cut < 0 ? trimmed : trimmed.slice(cut + 1);
}

/** The spellings under which a folder name may be listed. */
export function folderNameVariants(name: string): string[] {
  return [name, `.${name}`, `_${name}`, `__${name}__`];
}

/** The whole name and every part after a non-final dot, longest first. */
export function dottedSuffixesDesc(name: string): string[] {
  const lower = name.toLowerCase();
  const candidates = new Set<string>([lower]);
  for (let index = lower.indexOf("."); index >= 0; index = lower.indexOf(".", index + 1)) {
    if (index < lower.length - 1) candidates.add(lower.slice(index + 1));
  }
  return [...candidates].sort((a, b) => b.length - a.length);
}

export function toOpenVariant(id: string): string {
  if (!id.startsWith("Folder")) return id;
  if (id.endsWith("_light")) return `${id.slice(0, -"_light".length)}Open_light`;
  if (id.endsWith("Open")) return id;
  return `${id}Open`;
}

export function chooseIconName(path: string, type: string, expanded = false): string {
  const name = basenameOf(path).toLowerCase();
  if (type === "directory") {
    for (const variant of folderNameVariants(name)) {
      const id = folderNames[variant];
      if (id) return expanded ? toOpenVariant(id) : id;
    }
    return expanded ? defaults.folderOpen : defaults.folder;
  }
  const byName = fileNames[name];
  if (byName) return byName;
  for (const suffix of dottedSuffixesDesc(name)) {
    const id = fileExtensions[suffix];
    if (id) return id;
  }
  return defaults.file;
}
