import { useParams } from "@solidjs/router";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { showToast } from "@velmor/ui/src/toast";
import { batch, createEffect, createMemo, on, onCleanup } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import { useLanguage } from "../../i18n";
import { retry } from "../../sdk/retry";
import { engineStartingAgain } from "../../utils/failure";
import { Persist, persistedWith } from "../../utils/persist";
import { usePlatform } from "../platform";
import { createScopedCache } from "../scoped-cache";
import { useSDK } from "../sdk/sdk";
import { useSync } from "../sync/sync";
import { isBinaryPath } from "./binary";
import { approxBytes, ContentCache, type FileContent } from "./content-cache";
import { normalizeSelectedLines, selectionFromLines, type LineRange } from "./line-range";
import { normalizePath, pathOfTab, relativeToRoot } from "./path";
import { listingColumns, mergeColumnsInSlices } from "./listing";
import type { ListedNode } from "./listing-merge";
import { foldersToRelist, makeRelistBatch, shownFolders } from "./refresh";

export { selectionFromLines, normalizeSelectedLines };

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  const data = (error as { data?: { message?: unknown } } | undefined)?.data;
  return typeof data?.message === "string" ? data.message : String(error);
}

export interface FileEntry {
  path: string;
  name: string;
  loaded: boolean;
  loading: boolean;
  error?: string;
  content?: FileContent;
}

/** A row of the file tree: the fields of a listed entry that the tree draws. */
export type FileNode = ListedNode;

export interface FolderState {
  expanded: boolean;
  loaded?: boolean;
  loading?: boolean;
  error?: string;
  children?: string[];
}

const viewLimit = 500;
const noNodes: FileNode[] = [];
const noFolders: readonly number[] = [];
const relistInterval = 2_500;

// Content sizes are shared by the whole page.
const contentCache = new ContentCache();

/** A listing read with `parseAs: "stream"` is the answer's body; the client's types describe the parsed listing instead. */
function isByteStream(data: unknown): data is ReadableStream<Uint8Array> {
  return typeof data === "object" && data !== null && "getReader" in data;
}

function createViewSession(platform: ReturnType<typeof usePlatform>, dir: string, id: string | undefined) {
  const legacy = [`${dir}/file${id ? `/${id}` : ""}.v1`];
  const [state, setState, , ready] = persistedWith(
    platform,
    Persist.scoped(dir, id, "file-view", legacy),
    createStore<{ file: Record<string, { selectedLines?: LineRange }> }>({ file: {} }),
  );
  const prune = (keep?: string) => {
    const keys = Object.keys(state.file);
    if (keys.length <= viewLimit) return;
    const drop = keys.filter((key) => key !== keep).slice(0, keys.length - viewLimit);
    setState(
      "file",
      produce((files) => {
        for (const key of drop) delete files[key];
      }),
    );
  };
  createEffect(on(ready, (isReady) => isReady && prune(), { defer: false }));
  return {
    ready,
    selectedLines: (path: string) => state.file[path]?.selectedLines,
    setSelectedLines(path: string, range: LineRange | undefined) {
      const next = range ? normalizeSelectedLines(range) : undefined;
      if (JSON.stringify(state.file[path]?.selectedLines) === JSON.stringify(next)) return;
      setState("file", path, { selectedLines: next });
      prune(path);
    },
  };
}

// A read or listing asked while the engine starts again is asked again until it answers, rather than
// showing the engine's absence: for about 40 s, longer than the shell's longest pause before it starts
// an engine that keeps ending (30 s) and the start itself.
const whileStartingAgain = { attempts: 12, maxDelay: 5000, retryIf: engineStartingAgain };

export const { provider: FileProvider, use: useFile } = createSimpleContext({
  name: "File",
  gate: false,
  init: () => {
    const sdk = useSDK();
    const sync = useSync();
    const platform = usePlatform();
    const language = useLanguage();
    const params = useParams<{ dir: string; id?: string }>();

    const root = () => sync.data.path.directory || sdk.directory;
    const normalize = (path: string) => normalizePath(path, root());

    const [files, setFiles] = createStore<Record<string, FileEntry>>({});
    const [tree, setTree] = createStore<{ dir: Record<string, FolderState> }>({ dir: { "": { expanded: true } } });
    // Listings stay plain arrays outside the store: a folder of 100,000 entries is one assignment, not
    // 100,000 tracked properties. Readers follow a folder through its version.
    const listed = new Map<string, FileNode[]>();
    // Where the folders are in each listing, found while it is merged: the tree walks only those.
    const folderIndex = new WeakMap<readonly FileNode[], number[]>();
    const [versions, setVersions] = createStore<Record<string, number>>({});
    const loads = new Map<string, Promise<void>>();
    const listings = new Map<string, Promise<void>>();
    // The tag of each folder's last listing, sent back to learn whether it changed since.
    const tags = new Map<string, string>();

    function ensure(path: string) {
      if (files[path]) return;
      setFiles(path, { path, name: path.split("/").pop() ?? path, loaded: false, loading: false });
    }

    function evict(keep: Set<string>) {
      const removed = contentCache.evict(keep);
      if (removed.length === 0) return;
      batch(() => {
        for (const path of removed) if (files[path]) setFiles(path, { content: undefined, loaded: false });
      });
    }

    function load(input: string, options: { force?: boolean } = {}): Promise<void> {
      const path = normalize(input);
      if (!path) return Promise.resolve();
      ensure(path);
      if (files[path].loaded && !options.force) return Promise.resolve();
      if (isBinaryPath(path)) {
        setFiles(path, { loaded: true, loading: false, content: { type: "binary", content: "" } });
        return Promise.resolve();
      }
      const directory = sdk.directory;
      const key = `${directory}\n${path}`;
      const running = loads.get(key);
      if (running) return running;
      setFiles(path, { loading: true, error: undefined });
      const run = retry(() => sdk.client.file.read({ path }, { throwOnError: true }), whileStartingAgain)
        .then((result) => {
          if (sdk.directory !== directory) return;
          const content: FileContent = result.data;
          setFiles(path, { loaded: true, loading: false, content });
          contentCache.touch(path, approxBytes(content));
          evict(new Set([path]));
        })
        .catch((error: unknown) => {
          if (sdk.directory !== directory) return;
          const message =
            error instanceof Error
              ? error.message
              : String((error as { data?: { message?: string } })?.data?.message ?? error);
          setFiles(path, { loading: false, error: message });
          showToast({ variant: "error", title: language.t("toast.file.loadFailed.title"), description: message });
        })
        .finally(() => loads.delete(key));
      loads.set(key, run);
      return run;
    }

    function get(input: string) {
      const path = normalize(input);
      const entry = files[path];
      if (entry?.content) contentCache.touch(path, contentCache.sizes.get(path) ?? approxBytes(entry.content));
      return entry;
    }

    /**
     * Lists a folder once; `revalidate` lists a loaded folder again, sending the tag of its last
     * listing so that an unchanged folder is answered with no body and costs nothing to read.
     */
    function listDir(input: string, options: { force?: boolean; revalidate?: boolean } = {}): Promise<void> {
      const path = normalize(input).replace(/\/+$/, "");
      if (!tree.dir[path]) setTree("dir", path, { expanded: false });
      if (tree.dir[path].loaded && !options.force && !options.revalidate) return Promise.resolve();
      const running = listings.get(path);
      if (running) return running;
      const directory = sdk.directory;
      // A check of a folder already on screen fails quietly: its rows stay, and the next check retries.
      const background = !!options.revalidate && !!tree.dir[path].loaded;
      const tag = background ? tags.get(path) : undefined;
      if (!tree.dir[path].loaded) setTree("dir", path, { loading: true, error: undefined });
      const run = retry(
        async () => {
          const result = await sdk.client.file.list(
            { path },
            { headers: tag ? { "if-none-match": tag } : undefined, throwOnError: false, parseAs: "stream" },
          );
          if (result.error !== undefined && engineStartingAgain(result.error)) throw result.error;
          return result;
        },
        background ? { attempts: 1 } : whileStartingAgain,
      )
        .then(async (result) => {
          if (sdk.directory !== directory) return;
          if (result.response?.status === 304) return;
          if (result.error !== undefined) throw result.error;
          // The body is read as it arrives: a large one goes to the parsing worker piece by piece.
          const columns = await listingColumns(isByteStream(result.data) ? result.data : null);
          if (sdk.directory !== directory) return;
          const { nodes, paths, folders, changed, removedFolders } = await mergeColumnsInSlices(
            listed.get(path) ?? noNodes,
            columns,
            normalize,
          );
          if (sdk.directory !== directory) return;
          const etag = result.response?.headers.get("etag");
          if (etag) tags.set(path, etag);
          else tags.delete(path);
          batch(() => {
            for (const folder of removedFolders) forgetFolder(folder);
            setTree("dir", path, { loaded: true, loading: false, error: undefined });
            if (!changed) return;
            listed.set(path, nodes);
            folderIndex.set(nodes, folders);
            setTree("dir", path, "children", paths);
            setVersions(path, (version) => (version ?? 0) + 1);
          });
        })
        .catch((error: unknown) => {
          if (sdk.directory !== directory || background) return;
          const message = errorText(error);
          setTree("dir", path, { loading: false, error: message });
          showToast({ variant: "error", title: language.t("toast.file.listFailed.title"), description: message });
        })
        .finally(() => listings.delete(path));
      listings.set(path, run);
      return run;
    }

    // A folder that left its parent's listing takes its own listings and states along.
    function forgetFolder(folder: string) {
      const prefix = `${folder}/`;
      for (const key of [...listed.keys()]) if (key === folder || key.startsWith(prefix)) listed.delete(key);
      setTree(
        "dir",
        produce((dirs) => {
          for (const key of Object.keys(dirs)) if (key === folder || key.startsWith(prefix)) delete dirs[key];
        }),
      );
    }

    const relist = makeRelistBatch((folders) => {
      for (const folder of folders) if (tree.dir[folder]?.loaded) void listDir(folder, { revalidate: true });
    });
    const loadedFolders = () => Object.keys(tree.dir).filter((path) => tree.dir[path]?.loaded);

    const unsubscribe = sdk.event.on("file.watcher.updated", (event) => {
      const properties = (event as { properties?: { file?: string; event?: string } }).properties ?? {};
      // The watcher names files as the file system does, never as links.
      const path = relativeToRoot(properties.file ?? "", root());
      if (!path || path === ".git" || path.startsWith(".git/")) return;
      if (files[path]?.loaded || files[path]?.loading) void load(path, { force: true });
      relist.add(foldersToRelist({ path, event: properties.event }, loadedFolders()));
    });

    // Changes the watcher cannot see (another file system, a full watch table) still show: the
    // folders on screen are asked again now and then, and an unchanged one is answered with no body.
    const visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";
    const revalidateShown = () => {
      if (!visible()) return;
      for (const path of shownFolders(tree.dir)) void listDir(path, { revalidate: true });
    };
    const timer = setInterval(revalidateShown, relistInterval);
    const onVisibility = () => visible() && revalidateShown();
    document.addEventListener("visibilitychange", onVisibility);

    createEffect(
      on(
        () => sdk.directory,
        () => {
          loads.clear();
          listings.clear();
          contentCache.clear();
          setFiles(
            produce((map) => {
              for (const key of Object.keys(map)) delete map[key];
            }),
          );
          listed.clear();
          tags.clear();
          relist.dispose();
          setTree({ dir: { "": { expanded: true } } });
          setVersions(reconcile({}));
        },
        { defer: true },
      ),
    );

    const views = createScopedCache((dir, id) => createViewSession(platform, dir, id));
    const view = createMemo(() => views.load(params.dir, params.id));

    onCleanup(() => {
      unsubscribe?.();
      clearInterval(timer);
      relist.dispose();
      document.removeEventListener("visibilitychange", onVisibility);
      views.disposeAll();
    });

    async function search(query: string, dirs: "true" | "false") {
      const result = await sdk.client.find.files({ query, dirs, limit: 50 }).catch(() => undefined);
      return (result?.data ?? []).map(normalize);
    }

    return {
      ready: () => view().ready(),
      normalize,
      tab: (path: string) => `file://${normalize(path)}`,
      pathFromTab: (tab: string) => pathOfTab(tab, root()),
      get,
      load,
      tree: {
        list: listDir,
        state: (path: string) => tree.dir[normalize(path).replace(/\/+$/, "")],
        children: (path: string): FileNode[] => {
          const key = normalize(path).replace(/\/+$/, "");
          void versions[key];
          return listed.get(key) ?? noNodes;
        },
        /** The positions of the folders among `children(path)`. */
        folders: (path: string): readonly number[] => {
          const key = normalize(path).replace(/\/+$/, "");
          void versions[key];
          const nodes = listed.get(key);
          return (nodes && folderIndex.get(nodes)) ?? noFolders;
        },
        expand(path: string) {
          const key = normalize(path).replace(/\/+$/, "");
          setTree("dir", key, (folder) => ({ ...(folder ?? {}), expanded: true }));
          // A folder opened again may have changed while it was closed and not asked.
          void listDir(key, { revalidate: true });
        },
        collapse(path: string) {
          const key = normalize(path).replace(/\/+$/, "");
          setTree("dir", key, (folder) => ({ ...(folder ?? {}), expanded: false }));
        },
      },
      selectedLines: (path: string) => view().selectedLines(normalize(path)),
      setSelectedLines: (path: string, range: LineRange | undefined) => view().setSelectedLines(normalize(path), range),
      searchFiles: (query: string) => search(query, "false"),
      searchFilesAndDirectories: (query: string) => search(query, "true"),
    };
  },
});
