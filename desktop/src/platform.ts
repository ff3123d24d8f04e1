import type { Platform, UpdateCheck } from "@velmor/app/src/context/platform";
import { defaultStoreFile, globalStoreFile } from "@velmor/app/src/utils/persist";
import type { Accessor } from "solid-js";
import type { Update } from "../../framework/page/framework-api";
import { commands } from "./commands";
import { facility, framework } from "./framework";
import { probeOs } from "./os";
import { t } from "./menu/i18n";
import { pathKind } from "./deep-link";
import { createStorageRegistry } from "./storage";
import { zoomLevel } from "./zoom";

export const appVersion = "0.1.22";
const notificationIcon = "https://velmor.app/favicon-96x96.png";

declare global {
  interface Window {
    __VELMOR__?: { updaterEnabled?: boolean };
  }
}

const updaterEnabled = window.__VELMOR__?.updaterEnabled === true;

/** "Basic " and the base64 form of "fernwick:" and the password, UTF-8 safe. */
export function basicAuthorization(password: string): string {
  const bytes = new TextEncoder().encode(`fernwick:${password}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

function originOf(url: string | URL | undefined | null): string | undefined {
  if (!url) return undefined;
  try {
    return new URL(url).origin;
  } catch {
    return undefined;
  }
}

function requestUrl(input: RequestInfo | URL): string {
  if (input instanceof Request) return input.url;
  return input instanceof URL ? input.href : input;
}

export interface PlatformSources {
  password: Accessor<string | null | undefined>;
  /** The agent server the password belongs to; other hosts never see it. */
  serverUrl: Accessor<string | null | undefined>;
}

async function ignore(run: () => Promise<unknown>) {
  try {
    await run();
  } catch {
    // The caller asked for a best effort.
  }
}

export function createPlatform(sources: PlatformSources) {
  const registry = createStorageRegistry();
  registry.installPageHideFlush();
  // The first reads of the page (language, servers, layout, settings) all come from these two files.
  // Loaded from here, their calls to the shell go out while the first render runs rather than after it.
  registry.prefetch(globalStoreFile, defaultStoreFile);
  let pendingUpdate: Update | undefined;

  const fetchWithAuth: typeof globalThis.fetch = async (input, init) => {
    const http = await facility("http");
    const password = sources.password();
    const serverOrigin = originOf(sources.serverUrl());
    if (!password || !serverOrigin || originOf(requestUrl(input)) !== serverOrigin) return http.fetch(input, init);
    const authorization = basicAuthorization(password);
    if (input instanceof Request) {
      input.headers.set("Authorization", authorization);
      return http.fetch(input, init);
    }
    const headers = new Headers(init?.headers);
    headers.set("Authorization", authorization);
    return http.fetch(input, { ...init, headers });
  };

  async function pick(
    directory: boolean,
    defaultTitle: string,
    options?: { title?: string; multiple?: boolean; defaultPath?: string },
  ) {
    try {
      const dialog = await facility("dialog");
      return await dialog.open({
        directory,
        multiple: options?.multiple ?? false,
        title: options?.title ?? t(defaultTitle),
        defaultPath: options?.defaultPath,
      });
    } catch {
      return null;
    }
  }

  // One listener serves every notification: the address to open travels with the notification.
  let actionListener: Promise<unknown> | undefined;
  function listenForNotificationClicks(notification: NonNullable<ReturnType<typeof framework>["notification"]>) {
    actionListener ??= notification
      .onAction(async (clicked) => {
        const window_ = framework().window.getCurrentWindow();
        await ignore(() => window_.show());
        await ignore(() => window_.unminimize());
        await ignore(() => window_.setFocus());
        const href = clicked.extra?.href;
        if (typeof href === "string" && href) {
          history.pushState(null, "", href);
          window.dispatchEvent(new PopStateEvent("popstate"));
        }
      })
      .catch(() => undefined);
  }

  async function notify(title: string, body?: string, href?: string) {
    try {
      const notification = await facility("notification");
      let permission = (await notification.isPermissionGranted()) ? "granted" : undefined;
      if (!permission) permission = await notification.requestPermission().catch(() => "denied" as const);
      if (permission !== "granted") return;
      const focused = await framework()
        .window.getCurrentWindow()
        .isFocused()
        .catch(() => document.hasFocus());
      if (focused) return;
      listenForNotificationClicks(notification);
      await notification.sendNotification({
        title,
        body: body ?? "",
        icon: notificationIcon,
        extra: href ? { href } : undefined,
      });
    } catch {
      // A notice that cannot be shown is not worth an error.
    }
  }

  async function checkUpdate(): Promise<UpdateCheck> {
    if (!updaterEnabled) return { updateAvailable: false };
    try {
      const found = await (await facility("updater")).check();
      if (!found) return { updateAvailable: false };
      pendingUpdate = found;
      return { updateAvailable: true, version: found.version, body: found.body };
    } catch {
      return { updateAvailable: false };
    }
  }

  async function update(onProgress?: (chunk: number, total: number) => void) {
    const found = pendingUpdate;
    if (!updaterEnabled || !found) throw new Error("Updater not available");
    let total = 0;
    await found.download((event) => {
      if (event.event === "Started") total = event.data.contentLength ?? 0;
      if (event.event === "Progress") onProgress?.(event.data.chunkLength, total);
    });
    await ignore(() => commands.killSidecar());
    await found.install();
    if (probeOs() !== "windows") await (await facility("process")).relaunch();
    await new Promise((resolve) => setTimeout(resolve, 5000));
  }

  // The page has no file-system writes; the shell merges the switch into the engine's memory state file.
  async function writeMemoryState(enabled: boolean) {
    await commands.writeMemoryState(enabled);
  }

  const platform: Platform = {
    platform: "desktop",
    os: probeOs(),
    version: appVersion,
    openDirectoryPickerDialog: (options) => pick(true, "desktop.dialog.chooseFolder", options),
    openFilePickerDialog: (options) => pick(false, "desktop.dialog.chooseFile", options),
    async saveFilePickerDialog(options) {
      try {
        const dialog = await facility("dialog");
        return await dialog.save({
          title: options?.title ?? t("desktop.dialog.saveFile"),
          defaultPath: options?.defaultPath,
        });
      } catch {
        return null;
      }
    },
    openLink(url) {
      void ignore(async () => (await facility("shell")).open(url));
    },
    revealInDir: (path) => ignore(async () => (await facility("opener")).revealItemInDir(path)),
    pathKind,
    back: () => history.back(),
    forward: () => history.forward(),
    storage: (name) => registry.storage(name),
    checkUpdate,
    update,
    async restart() {
      await ignore(() => commands.killSidecar());
      await (await facility("process")).relaunch();
    },
    notify,
    fetch: fetchWithAuth,
    getDefaultServerUrl: () => commands.getDefaultServerUrl().catch(() => null),
    setDefaultServerUrl: async (url) => void (await commands.setDefaultServerUrl(url)),
    parseMarkdown: (markdown) => commands.parseMarkdownCommand(markdown),
    getSpeechServiceKey: () => commands.getSpeechServiceKey().catch(() => null),
    hasSpeechServiceKey: () => commands.hasSpeechServiceKey(),
    setSpeechServiceKey: async (key) => void (await commands.setSpeechServiceKey(key)),
    writeMemoryState,
    webviewZoom: zoomLevel,
  };
  return platform;
}
