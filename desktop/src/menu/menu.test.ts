import { afterEach, describe, expect, it, vi } from "vitest";
import type { FrameworkPageApi } from "../framework";
import { buildDesktopDictionary, desktopLocales, detectDesktopLocale, loadDesktopTable, parseLocale } from "./i18n";

type Fake = Record<string, any>;

function installFramework(overrides: Fake = {}) {
  const calls: string[] = [];
  const api: Fake = {
    core: {
      invoke: vi.fn(async (command: string) => {
        calls.push(command);
        if (command === "install_cli")
          return overrides.installCli ? overrides.installCli() : "/home/ann/.velmor/bin/velmor";
        return null;
      }),
    },
    menu: { setAppMenu: vi.fn(async () => undefined) },
    os: { type: () => "linux" },
    store: { load: vi.fn(async () => ({ get: async () => overrides.language })) },
    dialog: { message: vi.fn(async () => undefined), ask: vi.fn(async () => overrides.answer ?? true) },
    process: { relaunch: vi.fn(async () => calls.push("relaunch")) },
    updater: overrides.updater,
  };
  window.__FRAMEWORK__ = api as unknown as FrameworkPageApi;
  return { api, calls };
}

async function freshMenu() {
  vi.resetModules();
  return import("./menu");
}

afterEach(() => {
  delete window.__FRAMEWORK__;
  delete window.__VELMOR__;
});

describe("desktop locale", () => {
  it.each([
    [["en-US", "de-DE"], "de"],
    [["pt-BR"], "br"],
    [["zh-Hant-TW"], "zht"],
    [["zh-CN"], "zh"],
    [["nb-NO"], "no"],
    [["th-TH"], "en"],
    [[], "en"],
  ])("%j gives %s", (languages, expected) => {
    expect(detectDesktopLocale({ languages, language: languages[0] ?? "" })).toBe(expected);
  });

  it.each([
    ["th", undefined],
    [{ locale: "ja" }, "ja"],
    [JSON.stringify({ locale: "ja" }), "ja"],
    ['"fr"', "fr"],
    [["ja"], undefined],
  ])("stored %j names %s", (stored, expected) => {
    expect(parseLocale(stored)).toBe(expected);
  });

  it("builds Korean through the last branch, also for an unknown value", async () => {
    expect((await buildDesktopDictionary("ko"))["desktop.menu.restart"]).toBe("다시 시작");
    expect((await buildDesktopDictionary("xx"))["desktop.menu.restart"]).toBe("다시 시작");
    expect((await buildDesktopDictionary("zh"))["desktop.menu.restart"]).toBe("重启");
    // The app table of the locale is merged in too, with English under the keys it leaves out.
    expect((await buildDesktopDictionary("de"))["command.category.view"]).toBe("Ansicht");
    expect((await buildDesktopDictionary("ja"))["terminal.title"]).toBe("ターミナル");
    expect((await buildDesktopDictionary("ja"))["profile.title"]).toBe("Profile");
  });

  const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

  it.each(desktopLocales.filter((code) => code !== "en"))(
    "%s has every desktop text, translated, with the same placeholders",
    async (code) => {
      const english = await loadDesktopTable("en");
      const table = await loadDesktopTable(code);
      expect(Object.keys(table).sort()).toEqual(Object.keys(english).sort());
      for (const [key, text] of Object.entries(english)) {
        expect(placeholders(table[key]), key).toEqual(placeholders(text));
        // Only texts that are the product name or an acronym may read the same as the English one.
        if (!/^(CLI|Velmor)\b/.test(text) || text.includes(" ")) expect(table[key], `${code} ${key}`).not.toBe(text);
      }
    },
  );

  it("fills placeholders written with blanks and gives nothing for unknown keys", async () => {
    vi.resetModules();
    const { t } = await import("./i18n");
    expect(t("desktop.cli.failed.message", { error: "boom" })).toBe("Failed to install CLI: boom");
    expect(t("no.such.key")).toBeUndefined();
  });

  it("takes the chosen language from the global store once", async () => {
    installFramework({ language: JSON.stringify({ locale: "zh" }) });
    vi.resetModules();
    const { initI18n, t } = await import("./i18n");
    expect(await initI18n()).toBe("zh");
    expect(t("desktop.menu.installCli")).toBe("安装 CLI...");
  });
});

describe("application menu", () => {
  it("installs the menu bar with the update item disabled while updates are off", async () => {
    const { api } = installFramework();
    const { createMenu } = await freshMenu();
    await createMenu();
    const [items] = api.menu.setAppMenu.mock.calls[0];
    const app = items[0].items;
    expect(app.find((item: Fake) => item.id === "check-for-updates").enabled).toBe(false);
    expect(app.map((item: Fake) => item.id ?? item.role ?? "separator")).toEqual([
      "about",
      "check-for-updates",
      "install-cli",
      "reload-webview",
      "restart",
      "separator",
      "quit",
    ]);
  });

  it.each([
    ["no language chosen", undefined, ["Install CLI..."]],
    ["English chosen", "en", ["Install CLI..."]],
    ["Chinese chosen", "zh", ["Install CLI...", "安装 CLI..."]],
  ])(
    "puts the bar up before the language is read, and builds it again only for new texts: %s",
    async (_, language, texts) => {
      const { api } = installFramework();
      let answer: (store: Fake) => void = () => undefined;
      api.store.load = vi.fn(() => new Promise((resolve) => (answer = resolve)));
      const { createMenu } = await freshMenu();
      const created = createMenu();
      // The bar's room is taken while the page starts, not once the language has been read.
      expect(api.menu.setAppMenu).toHaveBeenCalledTimes(1);
      answer({ get: async () => language });
      await created;
      const installed = api.menu.setAppMenu.mock.calls.map(
        ([items]: Fake[]) => items[0].items.find((item: Fake) => item.id === "install-cli").text,
      );
      expect(installed).toEqual(texts);
    },
  );

  it("reports a failed install of the command line with the shell's text", async () => {
    const { api } = installFramework({ installCli: () => Promise.reject("permission denied") });
    const { installCli } = await freshMenu();
    await installCli();
    expect(api.dialog.message).toHaveBeenCalledWith("Failed to install CLI: permission denied", {
      title: "Installation Failed",
    });
  });

  const fakeUpdate = (install: () => Promise<void>) => ({
    version: "0.2.0",
    download: vi.fn(async () => undefined),
    install: vi.fn(install),
  });

  it("leaves the engine running when the download prompt is declined", async () => {
    const update = fakeUpdate(async () => undefined);
    const { calls } = installFramework({ answer: false, updater: { check: async () => update } });
    const { runUpdater } = await freshMenu();
    await runUpdater("linux");
    expect(update.install).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });

  it("starts the app again when an install fails after the engine was stopped", async () => {
    const update = fakeUpdate(async () => Promise.reject(new Error("disk full")));
    const { api, calls } = installFramework({ updater: { check: async () => update } });
    const { runUpdater } = await freshMenu();
    await runUpdater("linux");
    expect(api.dialog.message).toHaveBeenCalledWith("Failed to install update", { title: "Update Failed" });
    expect(calls).toEqual(["kill_sidecar", "kill_sidecar", "relaunch"]);
  });

  it("says so when there is no update", async () => {
    const { api } = installFramework({ updater: { check: async () => null } });
    const { runUpdater } = await freshMenu();
    await runUpdater("linux");
    expect(api.dialog.message).toHaveBeenCalledWith("You are already using the latest version of Velmor", {
      title: "No Update Available",
    });
  });
});
