/** The last segment of a path (either separator), ignoring trailing separators. */
export function getFilename(path: string): string {
  if (!path) return "";
  const segments = path.replace(/[/\\]+$/, "").split(/[/\\]/);
  return segments[segments.length - 1] ?? "";
}

/** Every segment but the last, joined with "/" and ending in "/". */
export function getDirectory(path: string): string {
  if (!path) return "";
  const segments = path.split(/[/\\]/);
  return `${segments.slice(0, -1).join("/")}/`;
}

/** The file name shortened to `max` characters around an ellipsis, keeping its extension. */
export function getFilenameTruncated(path: string, max = 20): string {
  const name = getFilename(path);
  if (name.length <= max) return name;
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot) : "";
  const room = max - extension.length - 1;
  if (room <= 0) return `${name.slice(0, max - 1)}…`;
  return `${name.slice(0, room)}…${extension}`;
}
