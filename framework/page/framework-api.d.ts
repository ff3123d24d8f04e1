// The page-side API that the framework's page scripts install as window.__FRAMEWORK__.
// The core script defines the object; each plugin script adds its member when the object exists.
// Every call goes through core.invoke; a refused or failed call rejects with the shell's text.

export type UnlistenFn = () => void;

export interface FrameworkEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export interface CoreApi {
  /**
   * Calls a shell command. Byte arrays (ArrayBuffer, typed arrays) in the arguments reach the shell as
   * bytes, and bytes in the answer arrive as a Uint8Array (both as base64 text where the shell cannot
   * hand bytes over).
   */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** The same as invoke. */
  invokeForBytes<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /**
   * Tells the shell, while it waits for the page's save before closing the window or quitting, that
   * the save still goes on: the shell waits on, for a while. Does nothing at other times.
   */
  stillSaving(): void;
}

export interface EventApi {
  listen<T = unknown>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<UnlistenFn>;
  once<T = unknown>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface LogicalSize {
  width: number;
  height: number;
}
export interface LogicalPosition {
  x: number;
  y: number;
}

export interface WindowHandle {
  readonly label: string;
  setFocus(): Promise<void>;
  show(): Promise<void>;
  unminimize(): Promise<void>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  isFocused(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  innerSize(): Promise<LogicalSize>;
  outerPosition(): Promise<LogicalPosition>;
  scaleFactor(): Promise<number>;
  title(): Promise<string>;
  onResized(handler: (size: LogicalSize) => void): Promise<UnlistenFn>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
}

export interface WindowApi {
  getCurrentWindow(): WindowHandle;
}

export interface WebviewApi {
  setZoom(factor: number): Promise<void>;
}

export interface AppApi {
  getName(): Promise<string>;
  getVersion(): Promise<string>;
  getIdentifier(): Promise<string>;
}

export interface PathApi {
  homeDir(): Promise<string>;
  appDataDir(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  dirname(path: string): Promise<string>;
  basename(path: string, ext?: string): Promise<string>;
}

export interface MenuItemSpec {
  id?: string;
  text?: string;
  accelerator?: string; // "CmdOrCtrl+R" style
  enabled?: boolean;
  separator?: boolean;
  /** Predefined roles: "quit", "copy", "paste", "cut", "selectAll", "undo", "redo", "minimize", "close", "about". */
  role?: string;
  items?: MenuItemSpec[]; // a submenu
  action?: (id: string) => void;
}

export interface MenuApi {
  /** Installs the window's menu bar (the application menu); replaces the previous one. */
  setAppMenu(items: MenuItemSpec[]): Promise<void>;
}

export interface OsApi {
  type(): "linux" | "macos" | "windows" | string; // synchronous, like the platform's own
  platform(): string;
  arch(): string;
  version(): string;
  family(): string;
  exeExtension(): string;
  locale(): Promise<string | null>;
}

export interface StoreHandle {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  keys(): Promise<string[]>;
  values(): Promise<unknown[]>;
  entries<T = unknown>(): Promise<Array<[string, T]>>;
  length(): Promise<number>;
  reload(): Promise<void>;
  save(): Promise<void>;
}

export interface StoreApi {
  /** Loads (or returns the already loaded) store file in the app's data folder. Saves itself shortly after a change. */
  load(name: string, options?: { autoSave?: boolean | number }): Promise<StoreHandle>;
  /** As `load`, with every key and its value as the file holds them now, in the same call. */
  loadWithEntries<T = unknown>(
    name: string,
    options?: { autoSave?: boolean | number },
  ): Promise<{ store: StoreHandle; entries: Array<[string, T]> }>;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export interface DialogApi {
  open(options?: OpenDialogOptions): Promise<string | string[] | null>;
  save(options?: SaveDialogOptions): Promise<string | null>;
  message(message: string, options?: MessageDialogOptions | string): Promise<void>;
  ask(message: string, options?: MessageDialogOptions | string): Promise<boolean>;
  confirm(message: string, options?: MessageDialogOptions | string): Promise<boolean>;
}

export interface HttpApi {
  /** fetch() done by the shell's HTTP client; the body streams as it arrives, and aborting stops the transfer. */
  fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
}

export interface NotificationOptions {
  title: string;
  body?: string;
  icon?: string;
  /** Any JSON; handed back to onAction when the person clicks the notification. */
  extra?: Record<string, unknown>;
}

export interface NotificationApi {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<"granted" | "denied" | "default">;
  sendNotification(options: NotificationOptions | string): Promise<void>;
  /** Called when the person clicks a notification; the window is brought back before the call. */
  onAction(handler: (notification: NotificationOptions) => void): Promise<UnlistenFn>;
}

export interface OpenerApi {
  openUrl(url: string): Promise<void>;
  revealItemInDir(path: string): Promise<void>;
}

export interface ShellApi {
  open(target: string): Promise<void>;
}

export interface ProcessApi {
  exit(code?: number): Promise<void>;
  relaunch(): Promise<void>;
}

export interface DeepLinkApi {
  getCurrent(): Promise<string[] | null>;
  onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn>;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
}
export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export interface FsApi {
  readTextFile(path: string): Promise<string>;
  readFile(path: string): Promise<Uint8Array>;
  stat(path: string): Promise<FileInfo>;
  readDir(path: string): Promise<DirEntry[]>;
  exists(path: string): Promise<boolean>;
  writeTextFile(path: string, text: string): Promise<void>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface Update {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  download(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterApi {
  check(): Promise<Update | null>;
}

export interface WindowStateApi {
  saveWindowState(flags: number): Promise<void>;
  restoreStateCurrent(flags: number): Promise<void>;
}

export interface ClipboardApi {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

export interface FrameworkPageApi {
  core: CoreApi;
  event: EventApi;
  window: WindowApi;
  webview: WebviewApi;
  app: AppApi;
  path: PathApi;
  menu: MenuApi;
  os?: OsApi;
  store?: StoreApi;
  dialog?: DialogApi;
  http?: HttpApi;
  notification?: NotificationApi;
  opener?: OpenerApi;
  shell?: ShellApi;
  process?: ProcessApi;
  deepLink?: DeepLinkApi;
  fs?: FsApi;
  updater?: UpdaterApi;
  windowState?: WindowStateApi;
  clipboardManager?: ClipboardApi;
}

declare global {
  interface Window {
    __FRAMEWORK__?: FrameworkPageApi;
  }
}
