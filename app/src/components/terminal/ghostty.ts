// The terminal emulator, loaded on first use and shared by every terminal: the module, and its
// WebAssembly core compiled once. Each terminal runs on an instance of the core of its own: the
// core hands out memory that an earlier terminal freed without clearing it, so a terminal sharing
// an instance with a closed one could show that one's characters (and the stale page data can
// leave the core itself in a broken state).
import wasmUrl from "ghostty-web/ghostty-vt.wasm?url";

type GhosttyModule = typeof import("ghostty-web");
export type GhosttyCore = InstanceType<GhosttyModule["Ghostty"]>;

export interface LoadedGhostty {
  module: GhosttyModule;
  /** A new instance of the core, with memory of its own, for one terminal. */
  newCore: () => Promise<GhosttyCore>;
}

/** Instances of a compiled core, each with its own memory. */
export function coresOf(module: GhosttyModule, compiled: WebAssembly.Module): () => Promise<GhosttyCore> {
  return async () => {
    let memory: WebAssembly.Memory | undefined;
    const instance = await WebAssembly.instantiate(compiled, {
      env: {
        // The core's own diagnostics, as the library prints them.
        log: (at: number, length: number) => {
          if (memory) console.log("[ghostty-vt]", new TextDecoder().decode(new Uint8Array(memory.buffer, at, length)));
        },
      },
    });
    memory = instance.exports.memory as WebAssembly.Memory;
    return new module.Ghostty(instance);
  };
}

async function compileCore(): Promise<WebAssembly.Module> {
  // The core comes from the app's own assets, not from the copy inlined as a data address.
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`Failed to fetch WASM: ${response.status} ${response.statusText}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

let loading: Promise<LoadedGhostty> | undefined;

/**
 * The ghostty-web module with its compiled WebAssembly core, loaded once; a failed load is
 * forgotten so that the next terminal tries again.
 */
export function loadGhostty(): Promise<LoadedGhostty> {
  if (!loading) {
    loading = (async () => {
      const [module, compiled] = await Promise.all([import("ghostty-web"), compileCore()]);
      return { module, newCore: coresOf(module, compiled) };
    })();
    loading.catch(() => {
      loading = undefined;
    });
  }
  return loading;
}
