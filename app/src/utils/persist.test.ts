import { createRoot } from "solid-js";
import { createStore } from "solid-js/store";
import { describe, expect, it } from "vitest";
import type { AsyncStorage } from "../context/platform";
import { memoryFiles } from "./memory-files";
import { Persist, persistedWith, readPersisted, workspaceStoreFile, type PersistTarget } from "./persist";

async function bind<T extends object>(
  files: ReturnType<typeof memoryFiles>,
  target: PersistTarget | string,
  defaults: T,
) {
  return createRoot(async () => {
    const result = persistedWith(files, target, createStore<T>(defaults));
    await result[2];
    await Promise.resolve();
    return result;
  });
}

const layoutDefaults = { sidebar: { opened: true, width: 280 }, panels: [1, 2, 3, 4, 5] };

describe("persisted", () => {
  it.each([
    {
      name: "a legacy key is moved, migrated, merged and written back",
      files: { "default.dat": { "layout.v6": JSON.stringify({ sidebar: { opened: false } }) } },
      target: {
        ...Persist.global("layout", ["layout.v6"]),
        migrate: (v: unknown) => ({ ...(v as object), migrated: true }),
      },
      state: { sidebar: { opened: false, width: 280 }, panels: [1, 2, 3, 4, 5], migrated: true },
      global: {
        layout: JSON.stringify({ sidebar: { opened: false, width: 280 }, panels: [1, 2, 3, 4, 5], migrated: true }),
      },
      legacy: {},
    },
    {
      name: "the new key wins over a legacy key",
      files: {
        "fernwick.global.dat": { layout: JSON.stringify({ sidebar: { opened: false, width: 100 }, panels: [1] }) },
        "default.dat": { "layout.v6": JSON.stringify({ sidebar: { width: 999 } }) },
      },
      target: Persist.global("layout", ["layout.v6"]),
      state: { sidebar: { opened: false, width: 100 }, panels: [1] },
      global: { layout: JSON.stringify({ sidebar: { opened: false, width: 100 }, panels: [1] }) },
      legacy: { "layout.v6": JSON.stringify({ sidebar: { width: 999 } }) },
    },
    {
      name: "stored members unknown to the defaults survive, wrong shapes fall back",
      files: { "fernwick.global.dat": { layout: JSON.stringify({ sidebar: "wide", panels: { a: 1 }, extra: 7 }) } },
      target: Persist.global("layout"),
      state: { sidebar: { opened: true, width: 280 }, panels: [1, 2, 3, 4, 5], extra: 7 },
      global: { layout: JSON.stringify({ sidebar: { opened: true, width: 280 }, panels: [1, 2, 3, 4, 5], extra: 7 }) },
      legacy: {},
    },
    {
      name: "a stored text that is not JSON keeps the defaults and stays stored",
      files: { "fernwick.global.dat": { layout: "oops" } },
      target: Persist.global("layout"),
      state: layoutDefaults,
      global: { layout: "oops" },
      legacy: {},
    },
    {
      name: "nothing stored writes nothing",
      files: {},
      target: Persist.global("layout", ["layout.v6"]),
      state: layoutDefaults,
      global: {},
      legacy: {},
    },
  ])("$name", async ({ files: initial, target, state, global, legacy }) => {
    const files = memoryFiles(initial);
    const [store, , , ready] = await bind(files, target, structuredClone(layoutDefaults));
    expect(ready()).toBe(true);
    expect(JSON.parse(JSON.stringify(store))).toEqual(state);
    expect(files.dump("fernwick.global.dat")).toEqual(global);
    expect(files.dump("default.dat")).toEqual(legacy);
  });

  it("a second start reads the moved key directly", async () => {
    const files = memoryFiles({ "default.dat": { "layout.v6": JSON.stringify({ panels: [9] }) } });
    await bind(files, Persist.global("layout", ["layout.v6"]), structuredClone(layoutDefaults));
    const [store] = await bind(files, Persist.global("layout", ["layout.v6"]), structuredClone(layoutDefaults));
    expect(store.panels).toEqual([9]);
  });

  it("the legacy store is asked while the primary's answer is still on its way", async () => {
    // Each store file answers only once it is loaded; on a start both loads are under way together.
    const files = memoryFiles({ "default.dat": { "layout.v6": JSON.stringify({ panels: [3] }) } });
    let answerPrimary: () => void = () => undefined;
    const primaryLoaded = new Promise<void>((resolve) => (answerPrimary = resolve));
    const primaryFile = files.storage("fernwick.global.dat");
    const primary: AsyncStorage = {
      ...primaryFile,
      getItem: async (key) => primaryLoaded.then(() => primaryFile.getItem(key)),
    };
    const asked: string[] = [];
    const legacyFile = files.storage();
    const legacy: AsyncStorage = { ...legacyFile, getItem: async (key) => (asked.push(key), legacyFile.getItem(key)) };

    const target = Persist.global("layout", ["layout.v6"]);
    const read = readPersisted(target, structuredClone(layoutDefaults), primary, legacy);
    expect(asked).toEqual(["layout.v6"]);
    answerPrimary();
    expect(JSON.parse((await read)!).panels).toEqual([3]);
    expect(files.dump("default.dat")).toEqual({});
  });

  it("a change made before the read finishes wins and is written", async () => {
    const files = memoryFiles({ "fernwick.global.dat": { layout: JSON.stringify({ panels: [7] }) } });
    const [store, , init] = await createRoot(async () => {
      const result = persistedWith(files, Persist.global("layout"), createStore(structuredClone(layoutDefaults)));
      result[1]("panels", [42]);
      await result[2];
      return result;
    });
    await init;
    expect(store.panels).toEqual([42]);
    expect(JSON.parse(files.dump("fernwick.global.dat").layout).panels).toEqual([42]);
  });

  it.each([
    [Persist.scoped("/p", undefined, "prompt"), "workspace:prompt"],
    [Persist.scoped("/p", "ses_1", "prompt"), "session:ses_1:prompt"],
    [Persist.workspace("/p", "terminal"), "workspace:terminal"],
  ])("target %j uses key %s in the folder's file", (target, key) => {
    expect(target.key).toBe(key);
    expect(target.storage).toBe(workspaceStoreFile("/p"));
  });

  it.each([
    ["/Users/ann/proj", "fernwick.workspace./Users/ann/p.vbmhok.dat"],
    ["", "fernwick.workspace.workspace.0.dat"],
  ])("folder %s has store file %s", (folder, file) => expect(workspaceStoreFile(folder)).toBe(file));

  it("two folders sharing their first 12 characters get different files", () => {
    expect(workspaceStoreFile("/Users/ann/project-a")).not.toBe(workspaceStoreFile("/Users/ann/project-b"));
  });
});
