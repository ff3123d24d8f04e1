// The terminal emulator, loaded on first use and shared by every terminal.
import wasmUrl from "ghostty-web/ghostty-vt.wasm?url";

type GhosttyModule = typeof import("ghostty-web");

export interface LoadedGhostty {
  module: GhosttyModule;
  core: InstanceType<GhosttyModule["Ghostty"]>;
}

let loading: Promise<LoadedGhostty> | undefined;

/**
 * The ghostty-web module with its WebAssembly core, loaded once; a failed load is forgotten so
 * that the next terminal tries again.
 */
export function loadGhostty(): Promise<LoadedGhostty> {
  if (!loading) {
    loading = (async () => {
      const module = await import("ghostty-web");
      // The core comes from the app's own assets, not from the copy inlined as a data address.
      const core = await module.Ghostty.load(wasmUrl);
      return { module, core };
    })();
    loading.catch(() => {
      loading = undefined;
    });
  }
  return loading;
}
