// The application menu (a menu bar on the window on Linux and Windows, the app menu on macOS), the
// menu's update flow and the command-line install action.
import { commands } from "../bindings";
import { framework, type FrameworkPageApi } from "../framework";
import { initI18n, t } from "./i18n";

type MenuItemSpec = Parameters<FrameworkPageApi["menu"]["setAppMenu"]>[0][number];

declare global {
  interface Window {
    __VELMOR__?: { updaterEnabled?: boolean };
  }
}

const updaterEnabled = typeof window !== "undefined" && window.__VELMOR__?.updaterEnabled === true;

const ignore = async (run: () => Promise<unknown>) => {
  try {
    await run();
  } catch {
    // reported elsewhere or not worth a message
  }
};

async function message(text: string | undefined, title: string | undefined) {
  await ignore(async () => framework().dialog?.message(text ?? "", { title }));
}

async function relaunch() {
  await ignore(() => commands.killSidecar());
  await ignore(async () => framework().process?.relaunch());
}

/** The menu's update flow: check, download, ask, install and relaunch. */
export async function runUpdater(os = framework().os?.type() ?? "linux") {
  await initI18n();
  const api = framework();
  let update;
  try {
    update = await api.updater?.check();
  } catch {
    return message(t("desktop.updater.checkFailed.message"), t("desktop.updater.checkFailed.title"));
  }
  if (!update) return message(t("desktop.updater.none.message"), t("desktop.updater.none.title"));
  try {
    await update.download();
  } catch {
    return message(t("desktop.updater.downloadFailed.message"), t("desktop.updater.downloadFailed.title"));
  }
  const install = await api.dialog
    ?.ask(t("desktop.updater.downloaded.prompt", { version: update.version }) ?? "", {
      title: t("desktop.updater.downloaded.title"),
    })
    .catch(() => false);
  if (!install) return;
  await ignore(() => commands.killSidecar());
  try {
    await update.install();
  } catch {
    await message(t("desktop.updater.installFailed.message"), t("desktop.updater.installFailed.title"));
    // The engine was stopped for the install; starting the app again brings it back.
    return relaunch();
  }
  if (os !== "windows") await relaunch();
}

/** Installs the engine as the `velmor` command and reports where. */
export async function installCli() {
  await initI18n();
  try {
    const path = await commands.installCli();
    await message(t("desktop.cli.installed.message", { path }), t("desktop.cli.installed.title"));
  } catch (error) {
    await message(t("desktop.cli.failed.message", { error: String(error) }), t("desktop.cli.failed.title"));
  }
}

export function menuItems(options: { updaterEnabled: boolean; os: string }): MenuItemSpec[] {
  const mac = options.os === "macos";
  const app: MenuItemSpec[] = [
    { role: "about" },
    {
      id: "check-for-updates",
      text: t("desktop.menu.checkForUpdates"),
      enabled: options.updaterEnabled,
      action: () => void runUpdater(),
    },
    { id: "install-cli", text: t("desktop.menu.installCli"), action: () => void installCli() },
    { id: "reload-webview", text: t("desktop.menu.reloadWebview"), action: () => window.location.reload() },
    { id: "restart", text: t("desktop.menu.restart"), action: () => void relaunch() },
    { separator: true },
  ];
  if (mac) app.push({ role: "hide" }, { role: "hideOthers" }, { role: "showAll" }, { separator: true });
  app.push({ role: "quit" });
  return [
    { text: "Velmor", items: app },
    {
      text: "Edit",
      items: [
        { role: "undo" },
        { role: "redo" },
        { separator: true },
        { role: "cut" },
        { role: "copy" },
        { role: "paste" },
        { role: "selectAll" },
      ],
    },
  ];
}

/**
 * Builds and installs the application menu; a failure leaves the shell's own menu. The bar goes on
 * the window as the page starts, with the texts at hand: its arrival shrinks the page's view, and
 * coming after the language read it landed while the home page was being built and laid out. Once
 * the chosen language is known the menu is built again if any of its texts changed; the bar keeps
 * its height, so the view does not move again.
 */
export async function createMenu() {
  let api: FrameworkPageApi;
  let os: string;
  try {
    api = framework();
    os = api.os?.type() ?? "linux";
  } catch {
    return;
  }
  const install = (items: MenuItemSpec[]) => ignore(() => api.menu.setAppMenu(items));
  const first = menuItems({ updaterEnabled, os });
  const installed = install(first);
  await initI18n();
  const chosen = menuItems({ updaterEnabled, os });
  await installed;
  // Actions are functions, which JSON leaves out: what is compared is what the bar shows.
  if (JSON.stringify(chosen) !== JSON.stringify(first)) await install(chosen);
}
