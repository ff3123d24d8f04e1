// A folder listing as three columns, the form in which it crosses from the parsing worker to the
// page: two strings and a byte per entry are copied at once, where 100,000 small objects would be
// rebuilt one by one on the page's thread.

export interface ListingColumns {
  /** Entry paths joined by NUL, which no file name holds. */
  paths: string;
  names: string;
  /** Bit 0: a folder; bit 1: ignored. */
  flags: Uint8Array;
}

export interface ListingEntry {
  path: string;
  name: string;
  type: "file" | "directory";
  ignored: boolean;
}

const folderFlag = 1;
const ignoredFlag = 2;

/** The engine's answer to `file.list` as columns; an answer that is not a list gives no entries. */
export function columnsFromText(text: string): ListingColumns {
  const parsed: unknown = text ? JSON.parse(text) : [];
  const entries = Array.isArray(parsed) ? (parsed as Array<Partial<Record<string, unknown>> | null>) : [];
  const paths: string[] = [];
  const names: string[] = [];
  const flags = new Uint8Array(entries.length);
  let count = 0;
  for (const entry of entries) {
    if (!entry || typeof entry.path !== "string") continue;
    paths.push(entry.path);
    names.push(typeof entry.name === "string" ? entry.name : entry.path.slice(entry.path.lastIndexOf("/") + 1));
    flags[count++] = (entry.type === "directory" ? folderFlag : 0) | (entry.ignored === true ? ignoredFlag : 0);
  }
  return { paths: paths.join("\0"), names: names.join("\0"), flags: flags.slice(0, count) };
}

/** The entries of a column listing, produced one by one so the caller can pause between slices. */
export function* entriesFromColumns(columns: ListingColumns): Generator<ListingEntry | undefined, void> {
  if (columns.flags.length === 0) return;
  const paths = columns.paths.split("\0");
  yield undefined;
  const names = columns.names.split("\0");
  yield undefined;
  for (let index = 0; index < columns.flags.length; index++) {
    const flag = columns.flags[index];
    yield { path: paths[index], name: names[index], type: flag & folderFlag ? "directory" : "file", ignored: (flag & ignoredFlag) !== 0 };
  }
}
