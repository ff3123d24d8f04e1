// A folder listing as three columns, the form in which it crosses from the parsing worker to the
// page: a few strings and a byte per entry are copied at once, where 100,000 small objects would be
// rebuilt one by one on the page's thread. The paths and names come in runs of a few thousand, so the
// page cuts them apart a run at a time, between which it can draw.

export interface ListingColumns {
  /** Entry paths in runs of `runLength`, each run joined by NUL, which no file name holds. */
  paths: string[];
  names: string[];
  /** Bit 0: a folder; bit 1: ignored. */
  flags: Uint8Array;
}

/** How many entries one run of a column holds. */
export const runLength = 2048;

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
  const runs = (column: string[]) => {
    const joined: string[] = [];
    for (let start = 0; start < column.length; start += runLength)
      joined.push(column.slice(start, start + runLength).join("\0"));
    return joined;
  };
  return { paths: runs(paths), names: runs(names), flags: flags.slice(0, count) };
}

/**
 * The entries of a column listing, one view after the other: the same object is filled in for
 * every entry, so reading a listing that did not change makes no objects. `undefined`, after each
 * run is cut apart, is a place to pause.
 */
export function* entryViews(columns: ListingColumns): Generator<ListingEntry | undefined, void> {
  const view: ListingEntry = { path: "", name: "", type: "file", ignored: false };
  for (let run = 0; run < columns.paths.length; run++) {
    const paths = columns.paths[run].split("\0");
    const names = columns.names[run].split("\0");
    yield undefined;
    const first = run * runLength;
    for (let index = 0; index < paths.length; index++) {
      const flag = columns.flags[first + index];
      view.path = paths[index];
      view.name = names[index];
      view.type = flag & folderFlag ? "directory" : "file";
      view.ignored = (flag & ignoredFlag) !== 0;
      yield view;
    }
  }
}
