import { createSimpleContext } from "@velmor/ui/src/context/helper";
import type { Accessor } from "solid-js";

/** Asynchronous key-value storage of one store file; writes may land a little later. */
export interface AsyncStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
  clear(): Promise<void>;
  key(index: number): Promise<string | undefined>;
  getLength(): Promise<number>;
  readonly length: Promise<number>;
  flush(): Promise<void>;
}

export interface PickerOptions {
  title?: string;
  multiple?: boolean;
  defaultPath?: string;
}

export interface SavePickerOptions {
  title?: string;
  defaultPath?: string;
}

export type UpdateCheck = { updateAvailable: false } | { updateAvailable: true; version: string; body?: string };

export interface Platform {
  platform: "desktop";
  os?: "macos" | "windows" | "linux";
  version: string;
  openDirectoryPickerDialog?(options?: PickerOptions): Promise<string | string[] | null>;
  openFilePickerDialog?(options?: PickerOptions): Promise<string | string[] | null>;
  saveFilePickerDialog?(options?: SavePickerOptions): Promise<string | null>;
  openLink(url: string): void;
  revealInDir?(path: string): Promise<void>;
  /** Whether a path on this machine is a folder or a file; nothing when it does not exist or cannot be read. */
  pathKind?(path: string): Promise<"directory" | "file" | undefined>;
  back(): void;
  forward(): void;
  storage(name?: string): AsyncStorage;
  checkUpdate?(): Promise<UpdateCheck>;
  update?(onProgress?: (chunk: number, total: number) => void): Promise<void>;
  restart(): Promise<void>;
  notify(title: string, body?: string, href?: string): Promise<void>;
  fetch: typeof globalThis.fetch;
  /**
   * Runs the handler each time the shell has started the engine again on the same address, once the
   * page uses its new password; gives the function that stops it.
   */
  onServerRestart?(handler: () => void): () => void;
  getDefaultServerUrl?(): Promise<string | null>;
  setDefaultServerUrl?(url: string | null): Promise<void>;
  parseMarkdown?(markdown: string): Promise<string>;
  /** The hosted speech service's key, kept by the shell; nothing when none is set. */
  getSpeechServiceKey?(): Promise<string | null>;
  /** Whether the shell's settings hold a speech service key of their own. */
  hasSpeechServiceKey?(): Promise<boolean>;
  /** Saves the speech service key in the shell's settings; null or "" goes back to the built-in one. */
  setSpeechServiceKey?(key: string | null): Promise<void>;
  writeMemoryState?(enabled: boolean): Promise<void>;
  webviewZoom?: Accessor<number>;
  showPythonSetup?(): void;
}

export const { provider: PlatformProvider, use: usePlatform } = createSimpleContext({
  name: "Platform",
  init: (props: { value: Platform }) => props.value,
});
