// The File service keeping its listings current: watcher events list again only the folder they
// touch, a burst lists it once, the periodic check asks only for the folders on screen with the tag of
// their last listing, and an unchanged answer leaves the tree untouched.
import { render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Entry = { name: string; path: string; type: "file" | "directory"; ignored: boolean };

const engine = vi.hoisted(() => ({
  folders: {} as Record<string, Entry[]>,
  /** Each ask: the folder and the tag sent with it. */
  asked: [] as Array<{ path: string; tag?: string }>,
  listeners: new Map<string, (event: unknown) => void>(),
  versions: {} as Record<string, number>,
  down: false,
  toasts: [] as string[],
  reads: [] as string[],
}));

const tagOf = (path: string) => `"${path}-${engine.versions[path] ?? 0}"`;

vi.mock("@solidjs/router", () => ({ useParams: () => ({ dir: "L3Byb2o", id: "ses_1" }) }));
vi.mock("../sdk/sdk", () => ({
  useSDK: () => ({
    directory: "/proj",
    event: {
      on: (type: string, listener: (event: unknown) => void) => {
        engine.listeners.set(type, listener);
        return () => engine.listeners.delete(type);
      },
    },
    client: {
      file: {
        // Answers like the engine: no body when the caller holds the current tag.
        list: ({ path }: { path: string }, options?: { headers?: Record<string, string> }) => {
          const tag = options?.headers?.["if-none-match"];
          engine.asked.push({ path, tag });
          if (engine.down)
            return Promise.resolve({ error: { data: { message: "connection refused" } }, response: undefined });
          const headers = new Headers({ etag: tagOf(path) });
          if (tag === tagOf(path)) return Promise.resolve({ data: undefined, response: { status: 304, headers } });
          return Promise.resolve({
            data: streamOf(JSON.stringify(engine.folders[path] ?? [])),
            response: { status: 200, headers },
          });
        },
        read: ({ path }: { path: string }) => {
          engine.reads.push(path);
          return Promise.resolve({ data: { type: "text", content: "text" } });
        },
      },
      find: { files: () => Promise.resolve({ data: [] }) },
    },
  }),
}));
vi.mock("../sync/sync", () => ({ useSync: () => ({ data: { path: { directory: "/proj" } } }) }));
vi.mock("../platform", () => ({
  usePlatform: () => ({
    storage: () => ({ getItem: async () => null, setItem: async () => undefined, removeItem: async () => undefined }),
  }),
}));
vi.mock("../../i18n", () => ({ useLanguage: () => ({ t: (key: string) => key }) }));
vi.mock("@velmor/ui/src/toast", () => ({
  showToast: (toast: { title: string; description?: string }) =>
    engine.toasts.push(`${toast.title}: ${toast.description}`),
}));

// The body as the page's fetch hands it over: bytes in small pieces.
function streamOf(text: string) {
  const bytes = new TextEncoder().encode(text);
  return new ReadableStream<Uint8Array>({
    start(controller) {
      for (let start = 0; start < bytes.length; start += 64) controller.enqueue(bytes.slice(start, start + 64));
      controller.close();
    },
  });
}

const { FileProvider, useFile } = await import("./file");

const file = (path: string): Entry => ({ name: path.split("/").pop()!, path, type: "file", ignored: false });
const folder = (path: string): Entry => ({ ...file(path), type: "directory" });

let service!: ReturnType<typeof useFile>;
let unmount: () => void;

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

/** Lets every pending answer, parse and merge finish. */
async function settle() {
  for (let turn = 0; turn < 20; turn++) await vi.advanceTimersByTimeAsync(0);
}

function watcher(path: string, event: string) {
  engine.listeners.get("file.watcher.updated")?.({
    type: "file.watcher.updated",
    properties: { file: `/proj/${path}`, event },
  });
}

beforeEach(async () => {
  // The page's clock is faked too: listings are merged in slices measured on it, and a slice used up
  // on a slow machine would wait for a turn that only the faked timers give.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance"] });
  setVisibility("visible");
  engine.folders = {
    "": [folder("src"), folder("docs"), file("README.md")],
    src: [folder("src/a"), file("src/c.ts")],
    "src/a": [file("src/a/b.ts")],
    docs: [file("docs/guide.md")],
  };
  engine.versions = {};
  engine.asked = [];
  engine.down = false;
  engine.toasts = [];
  engine.reads = [];
  ({ unmount } = render(() => (
    <FileProvider>
      {(() => {
        service = useFile();
        return null;
      })()}
    </FileProvider>
  )));
  // The root and src/a open; docs listed once, then closed.
  await service.tree.list("");
  service.tree.expand("src");
  service.tree.expand("src/a");
  service.tree.expand("docs");
  await settle();
  service.tree.collapse("docs");
  engine.asked = [];
});

afterEach(() => {
  unmount();
  vi.useRealTimers();
});

/** Adds an entry to a folder as the engine would see it: the folder's tag changes. */
function addEntry(path: string, entry: Entry) {
  engine.folders[path] = [...engine.folders[path], entry];
  engine.versions[path] = (engine.versions[path] ?? 0) + 1;
}

describe("File service listings", () => {
  it.each([
    ["an added file", "src/a/new.ts", "add", ["src/a"]],
    ["a removed folder", "src/a", "unlink", ["src"]],
    ["an entry of a closed but listed folder", "docs/new.md", "add", ["docs"]],
    ["an edited file", "src/c.ts", "change", []],
    ["an entry of a folder never listed", "lib/x.ts", "add", []],
    ["a file inside .git", ".git/index", "change", []],
    ["an edited ignore file (its folder and those below)", "src/.gitignore", "change", ["src", "src/a"]],
  ])("%s lists again only the folders it touches", async (_name, path, event, folders) => {
    watcher(path, event);
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    expect(engine.asked.map((ask) => ask.path).sort()).toEqual(folders);
    for (const ask of engine.asked) expect(ask.tag).toBe(tagOf(ask.path));
  });

  it.each(["src/c.ts", "src/hash#name.txt", "why?.md"])(
    "reads an open file again when %s changes on disk",
    async (path) => {
      await service.load(path);
      expect(engine.reads).toEqual([path]);
      watcher(path, "change");
      await settle();
      expect(engine.reads).toEqual([path, path]);
    },
  );

  it("lists a folder once for a burst of changes and shows the new entries", async () => {
    addEntry("src/a", file("src/a/one.ts"));
    addEntry("src/a", file("src/a/two.ts"));
    for (const name of ["one.ts", "two.ts", "b.ts"]) watcher(`src/a/${name}`, "add");
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    expect(engine.asked).toEqual([{ path: "src/a", tag: '"src/a-0"' }]);
    expect(service.tree.children("src/a").map((node) => node.path)).toEqual([
      "src/a/b.ts",
      "src/a/one.ts",
      "src/a/two.ts",
    ]);
    expect(service.tree.folders("src/a")).toEqual([]);
    expect(
      service.tree
        .children("src")
        .filter((_, index) => service.tree.folders("src").includes(index))
        .map((node) => node.path),
    ).toEqual(["src/a"]);
  });

  it("keeps the same nodes when an answer holds nothing new", async () => {
    const before = service.tree.children("src");
    engine.versions.src = 5; // a new tag for the same entries
    watcher("src/gone-again.ts", "add");
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    expect(engine.asked).toEqual([{ path: "src", tag: '"src-0"' }]);
    expect(service.tree.children("src")).toBe(before);
  });

  it("checks the folders on screen now and then with their tags, and not while the window is hidden", async () => {
    await vi.advanceTimersByTimeAsync(2_500);
    await settle();
    expect(engine.asked.map((ask) => ask.path).sort()).toEqual(["", "src", "src/a"]);
    expect(engine.asked.every((ask) => ask.tag === tagOf(ask.path))).toBe(true);
    const children = service.tree.children("");

    engine.asked = [];
    setVisibility("hidden");
    addEntry("", file("new.txt"));
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(engine.asked).toEqual([]);
    expect(service.tree.children("")).toBe(children);

    // Back on screen, the folders are checked at once and the change shows.
    setVisibility("visible");
    await settle();
    expect(engine.asked.map((ask) => ask.path).sort()).toEqual(["", "src", "src/a"]);
    expect(service.tree.children("").map((node) => node.path)).toContain("new.txt");
  });

  it("keeps the rows and shows nothing when a check fails, but reports a first listing that fails", async () => {
    const children = service.tree.children("src");
    engine.down = true;
    await vi.advanceTimersByTimeAsync(2_500);
    await settle();
    expect(engine.asked.length).toBeGreaterThan(0);
    expect(service.tree.children("src")).toBe(children);
    expect(service.tree.state("src")?.error).toBeUndefined();
    expect(engine.toasts).toEqual([]);

    await service.tree.list("lib");
    expect(engine.toasts).toEqual(["toast.file.listFailed.title: connection refused"]);
    expect(service.tree.state("lib")?.error).toBe("connection refused");
  });

  it("checks a listed folder again when it is opened again", async () => {
    addEntry("docs", file("docs/later.md"));
    service.tree.expand("docs");
    await settle();
    expect(engine.asked).toEqual([{ path: "docs", tag: '"docs-0"' }]);
    expect(service.tree.children("docs").map((node) => node.path)).toEqual(["docs/guide.md", "docs/later.md"]);
  });
});
