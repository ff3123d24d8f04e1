import { useParams } from "@solidjs/router";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { showToast } from "@velmor/ui/src/toast";
import { batch, createEffect, createMemo, on, onCleanup } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import { useLanguage } from "../../i18n";
import { Persist, persistedWith } from "../../utils/persist";
import { usePlatform } from "../platform";
import { createScopedCache } from "../scoped-cache";
import { useSDK } from "../sdk/sdk";
import { useSync } from "../sync/sync";
import {
  approxBytes,
  ContentCache,
  isBinaryPath,
  mergeListing,
  normalizePath,
  normalizeSelectedLines,
  selectionFromLines,
  type FileContent,
  type LineRange,
} from "./path";

export { selectionFromLines, normalizeSelectedLines };

export interface FileEntry {
  path: string;
  name: string;
  loaded: boolean;
  loading: boolean;
  error?: string;
  content?: FileContent;
}

export interface FileNode {
  name: string;
  path: string;
  type: "file" | "directory";
  ignored?: boolean;
  [field: string]: unknown;
}

export interface FolderState {
  expanded: boolean;
  loaded?: boolean;
  loading?: boolean;
  error?: string;
  children?: string[];
}

const viewLimit = 500;
const noNodes: FileNode[] = [];
const relistInterval = 2_500;

// Content sizes are shared by the whole page.
const contentCache = new ContentCache();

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
    const [versions, setVersions] = createStore<Record<string, number>>({});
    const loads = new Map<string, Promise<void>>();
    const listings = new Map<string, Promise<void>>();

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
      const run = sdk.client.file
        .read({ path })
        .then((result) => {
          if (sdk.directory !== directory) return;
          const content = result.data as unknown as FileContent;
          setFiles(path, { loaded: true, loading: false, content });
          contentCache.touch(path, approxBytes(content));
          evict(new Set([path]));
        })
        .catch((error: unknown) => {
          if (sdk.directory !== directory) return;
          const message = error instanceof Error ? error.message : String((error as { data?: { message?: string } })?.data?.message ?? error);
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

    function listDir(input: string, options: { force?: boolean } = {}): Promise<void> {
      const path = normalize(input).replace(/\/+$/, "");
      if (!tree.dir[path]) setTree("dir", path, { expanded: false });
      if (tree.dir[path].loaded && !options.force) return Promise.resolve();
      const running = listings.get(path);
      if (running) return running;
      const directory = sdk.directory;
      setTree("dir", path, { loading: true, error: undefined });
      const run = sdk.client.file
        .list({ path })
        .then((result) => {
          if (sdk.directory !== directory) return;
          const incoming = (result.data ?? []) as unknown as FileNode[];
          const { nodes, changed, removedFolders } = mergeListing(listed.get(path) ?? [], incoming, normalize);
          batch(() => {
            for (const folder of removedFolders) forgetFolder(folder);
            setTree("dir", path, { loaded: true, loading: false });
            if (!changed) return;
            listed.set(path, nodes);
            setTree("dir", path, "children", nodes.map((node) => node.path));
            setVersions(path, (version) => (version ?? 0) + 1);
          });
        })
        .catch((error: unknown) => {
          if (sdk.directory !== directory) return;
          const message = error instanceof Error ? error.message : String(error);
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

    const parentOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");
    const relistIfLoaded = (path: string) => tree.dir[path]?.loaded && void listDir(path, { force: true });

    const unsubscribe = sdk.event.on("file.watcher.updated", (event) => {
      const properties = (event as { properties?: { file?: string; event?: string } }).properties ?? {};
      const path = normalize(properties.file ?? "");
      if (!path || path.startsWith(".git/")) return;
      if (files[path]) void load(path, { force: true });
      if (properties.event === "change") {
        if (tree.dir[path]) relistIfLoaded(path);
        else relistIfLoaded(parentOf(path));
      } else if (properties.event === "add" || properties.event === "unlink") {
        relistIfLoaded(parentOf(path));
      }
    });
    const timer = setInterval(() => {
      for (const [path, folder] of Object.entries(tree.dir)) if (folder.loaded) void listDir(path, { force: true });
    }, relistInterval);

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
      views.disposeAll();
    });

    async function search(query: string, dirs: "true" | "false") {
      const result = await sdk.client.find.files({ query, dirs, limit: 50 }).catch(() => undefined);
      return ((result?.data ?? []) as unknown as string[]).map(normalize);
    }

    return {
      ready: () => view().ready(),
      normalize,
      tab: (path: string) => `file://${normalize(path)}`,
      pathFromTab: (tab: string) => (tab.startsWith("file://") ? normalize(tab) : undefined),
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
        expand(path: string) {
          const key = normalize(path).replace(/\/+$/, "");
          setTree("dir", key, (folder) => ({ ...(folder ?? {}), expanded: true }));
          void listDir(key);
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
