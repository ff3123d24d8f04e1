import { makePersisted } from "@solid-primitives/storage";
import { createSignal, type Accessor } from "solid-js";
import type { SetStoreFunction, Store } from "solid-js/store";
import { usePlatform, type AsyncStorage } from "../context/platform";
import { checksum } from "@velmor/ui/src/helpers/checksum";

export const globalStoreFile = "fernwick.global.dat";
export const defaultStoreFile = "default.dat";

export interface PersistTarget {
  storage?: string;
  key: string;
  legacy?: string[];
  migrate?: (value: unknown) => unknown;
}

/** The store file of one project folder: its first 12 code units and the checksum of the whole path. */
export function workspaceStoreFile(folder: string): string {
  const head = folder ? folder.slice(0, 12) : "workspace";
  const sum = folder ? checksum(folder) : "0";
  return `fernwick.workspace.${head}.${sum}.dat`;
}

export const Persist = {
  global: (key: string, legacy: string[] = []): PersistTarget => ({ storage: globalStoreFile, key, legacy }),
  workspace: (folder: string, key: string, legacy: string[] = []): PersistTarget => ({
    storage: workspaceStoreFile(folder),
    key: `workspace:${key}`,
    legacy,
  }),
  session: (folder: string, session: string, key: string, legacy: string[] = []): PersistTarget => ({
    storage: workspaceStoreFile(folder),
    key: `session:${session}:${key}`,
    legacy,
  }),
  scoped: (folder: string, session: string | undefined, key: string, legacy: string[] = []): PersistTarget =>
    session ? Persist.session(folder, session, key, legacy) : Persist.workspace(folder, key, legacy),
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Lays a stored value over the defaults: new default members appear, unknown stored members stay. */
export function mergeOverDefaults(defaults: unknown, stored: unknown): unknown {
  if (stored === undefined) return defaults;
  if (stored === null) return null;
  if (Array.isArray(defaults)) return Array.isArray(stored) ? stored : defaults;
  if (isPlainObject(defaults)) {
    if (!isPlainObject(stored)) return defaults;
    const result: Record<string, unknown> = { ...defaults };
    for (const [key, value] of Object.entries(stored)) {
      result[key] = key in defaults ? mergeOverDefaults(defaults[key], value) : value;
    }
    return result;
  }
  return stored;
}

function toTarget(target: PersistTarget | string): PersistTarget {
  return typeof target === "string" ? { key: target } : target;
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/**
 * Reads a key: the stored text, else the first legacy key (moved from the default store), then
 * migrated, merged over the defaults and written back when the merge changed it.
 */
export async function readPersisted(
  target: PersistTarget,
  defaults: unknown,
  primary: AsyncStorage,
  legacyStore: AsyncStorage,
  mayWriteBack: () => boolean = () => true,
): Promise<string | null> {
  // The legacy keys are asked for beside the primary one, not after its answer: where the primary
  // holds nothing (a value never changed), the read then waits for one store file, not two in turn.
  const legacyAnswers = (target.legacy ?? []).map((legacyKey) => {
    const answer = legacyStore.getItem(legacyKey);
    answer.catch(() => undefined);
    return [legacyKey, answer] as const;
  });
  let text = await primary.getItem(target.key);
  if (text === null) {
    for (const [legacyKey, answer] of legacyAnswers) {
      const legacyText = await answer;
      if (legacyText === null) continue;
      await primary.setItem(target.key, legacyText);
      await legacyStore.removeItem(legacyKey);
      text = legacyText;
      break;
    }
  }
  if (text === null) return null;
  const parsed = parse(text);
  if (typeof parsed === "string" && parsed === text) return text; // not JSON: left for the next change to overwrite
  const migrated = target.migrate ? target.migrate(parsed) : parsed;
  const merged = JSON.stringify(mergeOverDefaults(defaults, migrated));
  if (merged !== text && mayWriteBack()) await primary.setItem(target.key, merged);
  return merged;
}

export type Persisted<T> = [Store<T>, SetStoreFunction<T>, Promise<string | null>, Accessor<boolean>];

export interface StorageSource {
  storage(name?: string): AsyncStorage;
}

/** Binds a store to a persisted key; `ready` turns true once the stored value has been read. */
export function persistedWith<T extends object>(
  source: StorageSource,
  target: PersistTarget | string,
  store: [Store<T>, SetStoreFunction<T>],
): Persisted<T> {
  const resolved = toTarget(target);
  const defaults: unknown = JSON.parse(JSON.stringify(store[0]));
  const primary = source.storage(resolved.storage ?? defaultStoreFile);
  const legacyStore = source.storage(defaultStoreFile);
  const [ready, setReady] = createSignal(false);

  // A change made while the read runs wins, so the read must not write its older value back over it.
  let changed = false;
  const reading = readPersisted(resolved, defaults, primary, legacyStore, () => !changed).catch(() => null);
  const wrapper = {
    getItem: () => reading,
    setItem: (key: string, value: string) => {
      changed = true;
      return primary.setItem(key, value);
    },
    removeItem: (key: string) => primary.removeItem(key),
  };
  const bound = makePersisted<T, [Store<T>, SetStoreFunction<T>]>(store, { name: resolved.key, storage: wrapper });
  const init = (bound[2] as Promise<string | null>).then(
    (value) => value,
    () => null,
  );
  void init.finally(() => queueMicrotask(() => setReady(true)));
  return [bound[0], bound[1], init, ready];
}

/** As `persistedWith`, with the platform's storage of the surrounding Platform context. */
export function persisted<T extends object>(
  target: PersistTarget | string,
  store: [Store<T>, SetStoreFunction<T>],
): Persisted<T> {
  return persistedWith(usePlatform(), target, store);
}

export async function removePersisted(target: PersistTarget | string, source: StorageSource = usePlatform()) {
  const resolved = toTarget(target);
  await source.storage(resolved.storage ?? defaultStoreFile).removeItem(resolved.key);
}
