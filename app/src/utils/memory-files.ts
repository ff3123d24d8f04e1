// Test support: the shell's store files held in memory, with every write kept in order.
import type { AsyncStorage } from "../context/platform";

export interface MemoryWrite {
  file: string;
  key: string;
  value: string;
}

export function memoryFiles(initial: Record<string, Record<string, string> | undefined> = {}) {
  const files = new Map<string, Map<string, string>>();
  for (const [name, entries] of Object.entries(initial)) files.set(name, new Map(Object.entries(entries ?? {})));
  const file = (name: string) => files.get(name) ?? files.set(name, new Map()).get(name)!;
  const writes: MemoryWrite[] = [];
  const storage = (name = "default.dat"): AsyncStorage => ({
    getItem: async (key) => file(name).get(key) ?? null,
    setItem: async (key, value) => {
      writes.push({ file: name, key, value });
      file(name).set(key, value);
    },
    removeItem: async (key) => void file(name).delete(key),
    clear: async () => file(name).clear(),
    key: async (index) => [...file(name).keys()][index],
    getLength: async () => file(name).size,
    get length() {
      return Promise.resolve(file(name).size);
    },
    flush: async () => undefined,
  });
  return { storage, writes, dump: (name: string) => Object.fromEntries(file(name)) };
}
