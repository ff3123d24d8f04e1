import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onSaveNow, onSaveNowAfterQuickSaves, saveNowEvent } from "@velmor/app/src/utils/save-now";
import { createMemoryStore, createStorageRegistry, type StoreFile } from "./storage";

function recordingStore() {
  const inner = createMemoryStore();
  const writes: string[] = [];
  const store: StoreFile = {
    ...inner,
    set: async (key, value) => {
      writes.push(`set ${key}=${value}`);
      await inner.set(key, value);
    },
    delete: async (key) => {
      writes.push(`delete ${key}`);
      return inner.delete(key);
    },
  };
  return { store, writes };
}

describe("write-behind storage", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    {
      name: "two writes of one key within the delay write the second value once",
      steps: [
        ["set", "a", "1"],
        ["set", "a", "2"],
      ],
      writes: ["set a=2"],
      read: ["a", "2"],
    },
    {
      name: "a removal after a write reads as null and deletes the key",
      steps: [
        ["set", "a", "1"],
        ["remove", "a"],
      ],
      writes: ["delete a"],
      read: ["a", null],
    },
    {
      name: "keys are written in the order they were first recorded",
      steps: [
        ["set", "b", "1"],
        ["set", "a", "1"],
        ["set", "b", "2"],
      ],
      writes: ["set b=2", "set a=1"],
      read: ["b", "2"],
    },
  ])("$name", async ({ steps, writes: expected, read }) => {
    const { store, writes } = recordingStore();
    const storage = createStorageRegistry(async () => store).storage("x.dat");
    for (const [op, key, value] of steps) {
      if (op === "set") await storage.setItem(key, value);
      else await storage.removeItem(key);
      await vi.advanceTimersByTimeAsync(40);
    }
    expect(await storage.getItem(read[0] as string)).toBe(read[1]);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(250);
    expect(writes).toEqual(expected);
    expect(await storage.getItem(read[0] as string)).toBe(read[1]);
  });

  it("writes at most 250 ms after the first unwritten change, later changes do not restart the timer", async () => {
    const { store, writes } = recordingStore();
    const storage = createStorageRegistry(async () => store).storage();
    await storage.setItem("a", "1");
    await vi.advanceTimersByTimeAsync(200);
    await storage.setItem("b", "1");
    await vi.advanceTimersByTimeAsync(50);
    expect(writes).toEqual(["set a=1", "set b=1"]);
  });

  it.each([
    ["pagehide", () => window.dispatchEvent(new Event("pagehide"))],
    [
      "visibilitychange to hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
  ])("hiding the page (%s) 50 ms after a write writes it at once", async (_name, hide) => {
    const { store, writes } = recordingStore();
    const registry = createStorageRegistry(async () => store);
    registry.installPageHideFlush();
    await registry.storage("y.dat").setItem("k", "v");
    await vi.advanceTimersByTimeAsync(50);
    hide();
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual(["set k=v"]);
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
  });

  it("shares one running flush and takes changes made during it in its next pass", async () => {
    const inner = createMemoryStore();
    const writes: string[] = [];
    let release: () => void = () => undefined;
    const store: StoreFile = {
      ...inner,
      set: async (key, value) => {
        writes.push(`${key}=${value}`);
        if (key === "slow") await new Promise<void>((resolve) => (release = resolve));
        await inner.set(key, value);
      },
    };
    const storage = createStorageRegistry(async () => store).storage();
    await storage.setItem("slow", "1");
    const first = storage.flush();
    await vi.advanceTimersByTimeAsync(0);
    await storage.setItem("late", "2");
    const second = storage.flush();
    expect(second).toBe(first);
    release();
    await first;
    expect(writes).toEqual(["slow=1", "late=2"]);
  });

  it("a save request writes what every listener saves then, and is waited for until the writes are answered", async () => {
    const inner = createMemoryStore();
    const writes: string[] = [];
    let answer: () => void = () => undefined;
    const store: StoreFile = {
      ...inner,
      set: async (key, value) => {
        writes.push(`set ${key}=${value}`);
        await new Promise<void>((resolve) => (answer = resolve));
        await inner.set(key, value);
      },
    };
    const registry = createStorageRegistry(async () => store);
    registry.installPageHideFlush();
    // A saver that listens after the storage did, as the page's components do.
    const stop = onSaveNow(() => void registry.storage("z.dat").setItem("screen", "last"));
    // As the shell asks it.
    const pending: Promise<unknown>[] = [];
    window.dispatchEvent(
      new CustomEvent(saveNowEvent, { detail: { waitUntil: (work: Promise<unknown>) => pending.push(work) } }),
    );
    stop();
    let settled = false;
    const done = Promise.allSettled(pending).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual(["set screen=last"]);
    expect(settled).toBe(false);
    answer();
    await done;
    expect(await inner.get("screen")).toBe("last");
  });

  it("a slow save of a request runs once the quick saves' writes are answered, and is waited for too", async () => {
    const inner = createMemoryStore();
    const steps: string[] = [];
    const store: StoreFile = {
      ...inner,
      set: async (key, value) => {
        steps.push(`set ${key}`);
        // The shell answers a turn of the event loop later.
        await new Promise((resolve) => setTimeout(resolve, 0));
        await inner.set(key, value);
        steps.push(`answered ${key}`);
      },
    };
    const registry = createStorageRegistry(async () => store);
    registry.installPageHideFlush();
    const storage = registry.storage("z.dat");
    // A terminal's screen, listening before the small stores do; its serialising takes a while.
    const stopSlow = onSaveNowAfterQuickSaves(() => {
      steps.push("serialise");
      void storage.setItem("screen", "last");
      return storage.flush();
    });
    const stopQuick = onSaveNow(() => {
      void storage.setItem("layout", "scrolled");
      void storage.setItem("tabs", "two");
    });
    const pending: Promise<unknown>[] = [];
    window.dispatchEvent(
      new CustomEvent(saveNowEvent, { detail: { waitUntil: (work: Promise<unknown>) => pending.push(work) } }),
    );
    stopSlow();
    stopQuick();
    const done = Promise.allSettled(pending).then(() => steps.push("settled"));
    await vi.runAllTimersAsync();
    await done;
    expect(steps).toEqual([
      "set layout",
      "answered layout",
      "set tabs",
      "answered tabs",
      "serialise",
      "set screen",
      "answered screen",
      "settled",
    ]);
  });

  it("the slow saves of a request run one after the other in one turn, each given the request, and one that throws stops none", async () => {
    const steps: string[] = [];
    const signs: string[] = [];
    const slow = (name: string, fail = false) =>
      onSaveNowAfterQuickSaves((detail) => {
        steps.push(name);
        detail?.stillSaving?.();
        signs.push(name);
        // What a saver starts on its way out, as the terminal panel's one write for every screen.
        queueMicrotask(() => steps.push(`after ${name}`));
        if (fail) throw new Error("broken");
        return Promise.resolve();
      });
    const stops = [slow("first"), slow("second", true), slow("third")];
    const stopQuick = onSaveNow((detail) => detail?.waitUntil(new Promise((resolve) => setTimeout(resolve, 0))));
    const pending: Promise<unknown>[] = [];
    let told = 0;
    window.dispatchEvent(
      new CustomEvent(saveNowEvent, {
        detail: { waitUntil: (work: Promise<unknown>) => pending.push(work), stillSaving: () => told++ },
      }),
    );
    for (const stop of [...stops, stopQuick]) stop();
    await vi.advanceTimersByTimeAsync(0);
    await Promise.allSettled(pending);
    expect(steps).toEqual(["first", "second", "third", "after first", "after second", "after third"]);
    expect(signs).toEqual(["first", "second", "third"]);
    expect(told).toBe(3);
  });

  it("loads each store file once and returns one object per name", async () => {
    const loader = vi.fn(async () => createMemoryStore());
    const registry = createStorageRegistry(loader);
    expect(registry.storage()).toBe(registry.storage("default.dat"));
    await Promise.all([registry.storage().getItem("a"), registry.storage().getLength(), registry.storage().key(0)]);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("prefetching loads a store file and its copy once, before any read asks, and reads share that load", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const calls: string[] = [];
    const loader = vi.fn(async (name: string) => {
      calls.push(`load ${name}`);
      await held;
      const store = createMemoryStore();
      await store.set("language", `{"locale":"${name}"}`);
      return { ...store, entries: async () => (calls.push(`entries ${name}`), store.entries!()) };
    });
    const registry = createStorageRegistry(loader);
    registry.prefetch("g.dat", "d.dat");
    expect(calls).toEqual(["load g.dat", "load d.dat"]);
    const reads = Promise.all([
      registry.storage("g.dat").getItem("language"),
      registry.storage("d.dat").getItem("language"),
    ]);
    release();
    expect(await reads).toEqual(['{"locale":"g.dat"}', '{"locale":"d.dat"}']);
    expect(calls).toEqual(["load g.dat", "load d.dat", "entries g.dat", "entries d.dat"]);
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("a prefetched store file that cannot be loaded is replaced by memory as on a first read", async () => {
    const loader = vi.fn(async () => {
      throw new Error("unreadable");
    });
    const registry = createStorageRegistry(loader);
    registry.prefetch("broken.dat");
    const storage = registry.storage("broken.dat");
    expect(await storage.getItem("k")).toBeNull();
    await storage.setItem("k", "v");
    await storage.flush();
    expect(await storage.getItem("k")).toBe("v");
    expect(registry.isMemoryReplacement("broken.dat")).toBe(true);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("replaces a store file that cannot be loaded by memory for the page's life only", async () => {
    const loader = vi.fn(async () => {
      throw new Error("unreadable");
    });
    const registry = createStorageRegistry(loader);
    const storage = registry.storage("broken.dat");
    await storage.setItem("k", "v");
    await storage.flush();
    expect(await storage.getItem("k")).toBe("v");
    expect(await storage.length).toBe(1);
    expect(registry.isMemoryReplacement("broken.dat")).toBe(true);
    await storage.getItem("other");
    expect(loader).toHaveBeenCalledTimes(1);

    const afterReload = createStorageRegistry(loader).storage("broken.dat");
    expect(await afterReload.getItem("k")).toBeNull();
  });

  // A store file whose calls are counted, holding `preset` at the start.
  function countingStore(
    preset: Record<string, unknown>,
    options: { entries?: boolean; failSet?: string; failClear?: boolean } = {},
  ) {
    const inner = createMemoryStore();
    for (const [key, value] of Object.entries(preset)) void inner.set(key, value);
    const calls: string[] = [];
    const store: StoreFile = {
      ...inner,
      get: async (key) => {
        calls.push(`get ${key}`);
        return inner.get(key);
      },
      set: async (key, value) => {
        if (key === options.failSet) throw new Error("disk full");
        return inner.set(key, value);
      },
      clear: async () => {
        if (options.failClear) throw new Error("read-only");
        return inner.clear();
      },
      entries:
        options.entries === false
          ? undefined
          : async () => {
              calls.push("entries");
              return inner.entries!();
            },
    };
    return { store, calls, inner };
  }

  it("reads a loaded store file from one call for all its keys, and keeps that copy in step with its writes", async () => {
    const { store, calls, inner } = countingStore({ a: "1", b: { n: 2 }, gone: "x" });
    const storage = createStorageRegistry(async () => store).storage("c.dat");
    expect(await Promise.all([storage.getItem("a"), storage.getItem("b"), storage.getItem("missing")])).toEqual([
      "1",
      '{"n":2}',
      null,
    ]);
    await storage.setItem("a", "3");
    await storage.removeItem("gone");
    await storage.setItem("new", "4");
    await storage.flush();
    expect(await Promise.all([storage.getItem("a"), storage.getItem("gone"), storage.getItem("new")])).toEqual([
      "3",
      null,
      "4",
    ]);
    expect(calls).toEqual(["entries"]);
    expect(await inner.get("a")).toBe("3");
    await storage.clear();
    expect(await storage.getItem("new")).toBeNull();
    expect(calls).toEqual(["entries"]);
  });

  it("takes the entries that came with the load as its copy, with no further call, and keeps it in step", async () => {
    const { store, calls, inner } = countingStore({ a: "1", b: { n: 2 } });
    const loader = vi.fn(async () => ({
      store,
      entries: [
        ["a", "1"],
        ["b", { n: 2 }],
      ] as Array<[string, unknown]>,
    }));
    const storage = createStorageRegistry(loader).storage("e.dat");
    expect(await Promise.all([storage.getItem("a"), storage.getItem("b"), storage.getItem("missing")])).toEqual([
      "1",
      '{"n":2}',
      null,
    ]);
    await storage.setItem("a", "3");
    await storage.flush();
    expect(await storage.getItem("a")).toBe("3");
    expect(await inner.get("a")).toBe("3");
    expect(calls).toEqual([]);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("reads the file whole when the load's entries are not a list", async () => {
    const { store, calls } = countingStore({ a: "1" });
    const storage = createStorageRegistry(async () => ({
      store,
      entries: null as unknown as Array<[string, unknown]>,
    })).storage("f.dat");
    expect(await storage.getItem("a")).toBe("1");
    expect(calls).toEqual(["entries"]);
  });

  it.each([
    {
      name: "without a call for all keys, each key is read from the file",
      options: { entries: false },
      key: "a",
      value: "1",
      calls: ["get a"],
    },
    {
      name: "after a failed write, that key is read from the file again",
      options: { failSet: "a" },
      key: "a",
      value: "1",
      calls: ["entries", "get a"],
    },
    {
      name: "after a failed clear, every key is read from the file",
      options: { failClear: true },
      key: "a",
      value: "1",
      calls: ["entries", "get a"],
    },
  ])("$name", async ({ options, key, value, calls: expected }) => {
    const { store, calls } = countingStore({ a: "1" }, options);
    const storage = createStorageRegistry(async () => store).storage("d.dat");
    if (options.failSet) {
      await storage.setItem("a", "2");
      await storage.flush();
    }
    if (options.failClear) await storage.clear();
    expect(await storage.getItem(key)).toBe(value);
    expect(calls).toEqual(expected);
  });

  it("ignores a failed single write and goes on with the rest", async () => {
    const { store, writes } = recordingStore();
    const failing: StoreFile = {
      ...store,
      set: async (key, value) => {
        if (key === "bad") throw new Error("disk full");
        return store.set(key, value);
      },
    };
    const storage = createStorageRegistry(async () => failing).storage();
    await storage.setItem("bad", "1");
    await storage.setItem("good", "2");
    await storage.flush();
    expect(writes).toEqual(["set good=2"]);
  });
});
