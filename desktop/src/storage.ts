import type { AsyncStorage } from "@velmor/app/src/context/platform";
import { onSaveNow } from "@velmor/app/src/utils/save-now";
import { facilityNow } from "./framework";

/** What a storage object needs of a store file; the shell's store handle and the memory store both fit. */
export interface StoreFile {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  keys(): Promise<string[]>;
  length(): Promise<number>;
  /** Every key with its value in one call; a store file without it is read key by key. */
  entries?(): Promise<Array<[string, unknown]>>;
}

export const flushDelay = 250;
export const defaultStoreName = "default.dat";

export function createMemoryStore(): StoreFile {
  const entries = new Map<string, unknown>();
  return {
    get: async (key) => entries.get(key),
    set: async (key, value) => void entries.set(key, value),
    delete: async (key) => entries.delete(key),
    clear: async () => entries.clear(),
    keys: async () => [...entries.keys()],
    length: async () => entries.size,
    entries: async () => [...entries.entries()],
  };
}

export interface StorageObject extends AsyncStorage {}

/**
 * A loaded store file with a copy of its values, read in one call when it was loaded and kept in
 * step with every write made through this registry (the page's only writer of its store files), so
 * a read costs no call to the shell. A key whose write failed is read from the file again; a copy
 * that cannot be trusted any more (a failed clear) is dropped.
 */
interface LoadedStore {
  store: StoreFile;
  copy?: Map<string, unknown>;
  unsure: Set<string>;
}

interface Registry {
  loaded: Map<string, Promise<LoadedStore>>;
  objects: Map<string, StorageObject>;
  memory: Map<string, StoreFile>;
}

/** A store file with the entries it held when it was loaded, read in the same call. */
export interface OpenedStore {
  store: StoreFile;
  entries: Array<[string, unknown]>;
}

export type StoreLoader = (name: string) => Promise<StoreFile | OpenedStore>;

// The shell is asked within this call, not after a turn of the microtask queue: a load started while
// the first render runs goes out then, not once the render has ended. The file's entries come with
// the load, so reading a file whole costs one call to the shell, not two.
const shellLoader: StoreLoader = async (name) => facilityNow("store").loadWithEntries(name);

function isOpened(loaded: StoreFile | OpenedStore): loaded is OpenedStore {
  return "store" in loaded && "entries" in loaded;
}

async function readCopy(store: StoreFile, entries?: unknown): Promise<Map<string, unknown> | undefined> {
  if (Array.isArray(entries)) return new Map(entries as Array<[string, unknown]>);
  try {
    const list = await store.entries?.();
    return Array.isArray(list) ? new Map(list) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Write-behind storage over store files. Each file is loaded once per page; a file that cannot be
 * loaded is replaced by a memory store for the rest of the page's life.
 */
export function createStorageRegistry(loader: StoreLoader = shellLoader) {
  const registry: Registry = { loaded: new Map(), objects: new Map(), memory: new Map() };

  function load(name: string): Promise<LoadedStore> {
    let loaded = registry.loaded.get(name);
    if (!loaded) {
      loaded = loader(name)
        .catch(() => {
          const memory = createMemoryStore();
          registry.memory.set(name, memory);
          return memory;
        })
        .then(async (opened) => {
          const store = isOpened(opened) ? opened.store : opened;
          const copy = await readCopy(store, isOpened(opened) ? opened.entries : undefined);
          return { store, copy, unsure: new Set<string>() };
        });
      registry.loaded.set(name, loaded);
    }
    return loaded;
  }

  function create(name: string): StorageObject {
    let pending = new Map<string, string | null>();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let running: Promise<void> | undefined;

    function schedule() {
      if (timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        void flush();
      }, flushDelay);
    }

    function flush(): Promise<void> {
      if (running) return running;
      running = (async () => {
        const loaded = await load(name);
        while (pending.size > 0) {
          const batch = pending;
          pending = new Map();
          for (const [key, value] of batch) {
            try {
              if (value === null) {
                await loaded.store.delete(key);
                loaded.copy?.delete(key);
              } else {
                await loaded.store.set(key, value);
                loaded.copy?.set(key, value);
              }
              loaded.unsure.delete(key);
            } catch {
              // A single failed write must not hold back the others.
              loaded.unsure.add(key);
            }
          }
        }
      })().finally(() => {
        running = undefined;
      });
      return running;
    }

    async function getLength(): Promise<number> {
      try {
        return await (await load(name)).store.length();
      } catch {
        return 0;
      }
    }

    return {
      async setItem(key, value) {
        pending.set(key, value);
        schedule();
      },
      async removeItem(key) {
        pending.set(key, null);
        schedule();
      },
      async getItem(key) {
        if (pending.has(key)) return pending.get(key) ?? null;
        try {
          const { store, copy, unsure } = await load(name);
          const value = copy && !unsure.has(key) ? copy.get(key) : await store.get(key);
          if (value === undefined || value === null) return null;
          return typeof value === "string" ? value : JSON.stringify(value);
        } catch {
          return null;
        }
      },
      async clear() {
        pending.clear();
        const loaded = await load(name);
        try {
          await loaded.store.clear();
          loaded.copy?.clear();
          loaded.unsure.clear();
        } catch {
          loaded.copy = undefined;
          // Nothing to report: the page keeps working with what it has.
        }
      },
      async key(index) {
        try {
          return (await (await load(name)).store.keys())[index];
        } catch {
          return undefined;
        }
      },
      getLength,
      get length() {
        return getLength();
      },
      flush,
    };
  }

  function storage(name = defaultStoreName): StorageObject {
    let object = registry.objects.get(name);
    if (!object) {
      object = create(name);
      registry.objects.set(name, object);
    }
    return object;
  }

  async function flushAll(): Promise<void> {
    await Promise.all([...registry.objects.values()].map((object) => object.flush().catch(() => undefined)));
  }

  function handleVisibility() {
    if (document.visibilityState === "hidden") void flushAll();
  }

  /**
   * Writes everything pending when the page is hidden or goes away, and when the shell asks for a
   * save before it closes the window or quits; the shell then waits for the writes to be answered.
   */
  function installPageHideFlush() {
    window.addEventListener("pagehide", () => void flushAll());
    document.addEventListener("visibilitychange", handleVisibility);
    // Run once every listener of the request has saved: this one was installed before theirs, and
    // the request's dispatch runs them all before the microtask comes.
    onSaveNow((detail) => {
      const written = Promise.resolve().then(flushAll);
      detail?.waitUntil(written);
    });
  }

  /** Starts loading store files that the page is about to read, so their reads find them loaded. */
  function prefetch(...names: string[]) {
    for (const name of names) void load(name);
  }

  return {
    storage,
    prefetch,
    flushAll,
    installPageHideFlush,
    isMemoryReplacement: (name: string) => registry.memory.has(name),
  };
}
