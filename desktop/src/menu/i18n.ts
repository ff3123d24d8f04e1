// The desktop layer's own texts (menu, system dialogs, picker titles, server gate), over the frame's
// application tables, in the user's chosen language when it is one of the desktop locales.
import { flatten } from "@solid-primitives/i18n";

import { englishTables, loadTables } from "@velmor/app/src/i18n/tables";
import type { AppTable } from "@velmor/app/src/i18n/locales/types";
import { fillTemplate } from "@velmor/ui/src/i18n/template";

import { framework } from "../framework";

export const desktopLocales = [
  "en",
  "zh",
  "zht",
  "ko",
  "de",
  "es",
  "fr",
  "da",
  "ja",
  "pl",
  "ru",
  "ar",
  "no",
  "br",
] as const;
export type DesktopLocale = (typeof desktopLocales)[number];

type Table = Record<string, string>;

export const en: Table = {
  "desktop.menu.checkForUpdates": "Check for Updates...",
  "desktop.menu.installCli": "Install CLI...",
  "desktop.menu.reloadWebview": "Reload Webview",
  "desktop.menu.restart": "Restart",
  "desktop.dialog.chooseFolder": "Choose a folder",
  "desktop.dialog.chooseFile": "Choose a file",
  "desktop.dialog.saveFile": "Save file",
  "desktop.updater.checkFailed.title": "Update Check Failed",
  "desktop.updater.checkFailed.message": "Failed to check for updates",
  "desktop.updater.none.title": "No Update Available",
  "desktop.updater.none.message": "You are already using the latest version of Velmor",
  "desktop.updater.downloadFailed.title": "Update Failed",
  "desktop.updater.downloadFailed.message": "Failed to download update",
  "desktop.updater.downloaded.title": "Update Downloaded",
  "desktop.updater.downloaded.prompt":
    "Version {{version}} of Velmor has been downloaded, would you like to install it and relaunch?",
  "desktop.updater.installFailed.title": "Update Failed",
  "desktop.updater.installFailed.message": "Failed to install update",
  "desktop.cli.installed.title": "CLI Installed",
  "desktop.cli.installed.message": "CLI installed to {{path}}\n\nRestart your terminal to use the 'velmor' command.",
  "desktop.cli.failed.title": "Installation Failed",
  "desktop.cli.failed.message": "Failed to install CLI: {{error}}",
  "desktop.error.serverStartFailed.title": "Velmor failed to start",
  "desktop.error.serverStartFailed.description":
    "The local Velmor server could not be started. Restart the app, or check your network settings (VPN/proxy) and try again.",
};

export const zh: Table = {
  "desktop.menu.checkForUpdates": "检查更新...",
  "desktop.menu.installCli": "安装 CLI...",
  "desktop.menu.reloadWebview": "重新加载 Webview",
  "desktop.menu.restart": "重启",
  "desktop.dialog.chooseFolder": "选择文件夹",
  "desktop.dialog.chooseFile": "选择文件",
  "desktop.dialog.saveFile": "保存文件",
  "desktop.updater.checkFailed.title": "检查更新失败",
  "desktop.updater.checkFailed.message": "无法检查更新",
  "desktop.updater.none.title": "没有可用更新",
  "desktop.updater.none.message": "你已经在使用最新版本的 Velmor",
  "desktop.updater.downloadFailed.title": "更新失败",
  "desktop.updater.downloadFailed.message": "无法下载更新",
  "desktop.updater.downloaded.title": "更新已下载",
  "desktop.updater.downloaded.prompt": "已下载 Velmor {{version}} 版本，是否安装并重启？",
  "desktop.updater.installFailed.title": "更新失败",
  "desktop.updater.installFailed.message": "无法安装更新",
  "desktop.cli.installed.title": "CLI 已安装",
  "desktop.cli.installed.message": "CLI 已安装到 {{path}}\n\n重启终端以使用 'velmor' 命令。",
  "desktop.cli.failed.title": "安装失败",
  "desktop.cli.failed.message": "无法安装 CLI: {{error}}",
  "desktop.error.serverStartFailed.title": "Velmor 启动失败",
  "desktop.error.serverStartFailed.description":
    "无法启动本地 Velmor 服务器。请重启应用，或检查网络设置 (VPN/proxy) 后重试。",
};

type Translated = Exclude<DesktopLocale, "en" | "zh">;

// The tables of the twelve other locales are fetched when one of them is in use.
async function otherTable(code: Translated): Promise<Table> {
  return (await import("./locales"))[code];
}

/** Every locale's own desktop table; a key missing from one still falls back to English. */
export async function loadDesktopTable(code: DesktopLocale): Promise<Table> {
  return code === "en" ? en : code === "zh" ? zh : otherTable(code);
}

export interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

export function detectDesktopLocale(
  nav: NavigatorLike | undefined = typeof navigator === "undefined" ? undefined : navigator,
): DesktopLocale {
  if (!nav) return "en";
  const tags = nav.languages && nav.languages.length > 0 ? nav.languages : [nav.language ?? ""];
  for (const raw of tags) {
    const tag = raw.toLowerCase();
    if (!tag) continue;
    if (tag.startsWith("zh")) return tag.includes("hant") ? "zht" : "zh";
    for (const code of ["ko", "de", "es", "fr", "da", "ja", "pl", "ru", "ar"] as const)
      if (tag.startsWith(code)) return code;
    if (tag.startsWith("no") || tag.startsWith("nb") || tag.startsWith("nn")) return "no";
    if (tag.startsWith("pt")) return "br";
  }
  return "en";
}

function englishDictionary(): Table {
  return { ...(flatten(englishTables.app) as Table), ...en };
}

/** The flat dictionary of a locale: English, the locale's app table over it, its desktop table over that. */
export async function buildDesktopDictionary(locale: string): Promise<Record<string, string>> {
  const known =
    (["en", "zh", "zht", "de", "es", "fr", "da", "ja", "pl", "ru", "ar", "no", "br"] as const).find(
      (code) => code === locale,
    ) ?? "ko";
  if (known === "en") return englishDictionary();
  const [app, desktop] = await Promise.all([
    loadTables(known).then((tables) => tables.app as AppTable),
    loadDesktopTable(known),
  ]);
  return { ...englishDictionary(), ...(flatten(app) as Table), ...desktop };
}

let locale: DesktopLocale = detectDesktopLocale();
// English until `initI18n` has loaded the tables of the locale in force; the texts that the desktop
// layer shows wait for it.
let dict = englishDictionary();
let init: Promise<DesktopLocale> | undefined;

/** A desktop text; absent for a key that no table knows. */
export function t(key: string, params?: Record<string, string>): string | undefined {
  const value = dict[key.startsWith(".") ? key.slice(1) : key];
  return typeof value === "string" ? fillTemplate(value, params, true) : value;
}

export function isDesktopLocale(value: unknown): value is DesktopLocale {
  return typeof value === "string" && (desktopLocales as readonly string[]).includes(value);
}

/** The desktop locale named by a stored language value (a code, a record with `locale`, or their JSON). */
export function parseLocale(value: unknown): DesktopLocale | undefined {
  let parsed = value;
  if (typeof parsed === "string") {
    try {
      parsed = JSON.parse(parsed);
    } catch {
      // a bare code
    }
  }
  if (isDesktopLocale(parsed)) return parsed;
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    const inner = (parsed as { locale?: unknown }).locale;
    if (isDesktopLocale(inner)) return inner;
  }
  return undefined;
}

/**
 * Reads the user's chosen language once per page and loads its texts; every caller shares the one
 * read. Without a usable choice the detected language stays.
 */
export function initI18n(): Promise<DesktopLocale> {
  init ??= (async () => {
    try {
      const store = await framework().store?.load("fernwick.global.dat");
      const chosen = parseLocale(await store?.get("language"));
      if (chosen) locale = chosen;
    } catch {
      // The detected language stays.
    }
    try {
      dict = await buildDesktopDictionary(locale);
    } catch {
      // A table that cannot be loaded leaves the English texts.
    }
    return locale;
  })();
  return init;
}
