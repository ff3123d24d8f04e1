// PLACEHOLDER until the desktop translations and menu land: English and Chinese texts of the keys
// this entry shows, and no-op start functions. Replace the imports of this file by the real module.
const texts: Record<string, { en: string; zh: string }> = {
  "desktop.dialog.chooseFolder": { en: "Choose a folder", zh: "选择文件夹" },
  "desktop.dialog.chooseFile": { en: "Choose a file", zh: "选择文件" },
  "desktop.dialog.saveFile": { en: "Save file", zh: "保存文件" },
  "desktop.error.serverStartFailed.title": { en: "Velmor failed to start", zh: "Velmor 启动失败" },
  "desktop.error.serverStartFailed.description": {
    en: "The local Velmor server could not be started. Restart the app, or check your network settings (VPN/proxy) and try again.",
    zh: "无法启动本地 Velmor 服务器。请重启应用，或检查网络设置 (VPN/proxy) 后重试。",
  },
  "error.page.action.restart": { en: "Restart", zh: "重启" },
  "error.chain.unknown": { en: "Unknown error", zh: "未知错误" },
};

const chinese = () => (typeof navigator !== "undefined" ? navigator.language : "en").toLowerCase().startsWith("zh");

export function t(key: string): string {
  const entry = texts[key];
  if (!entry) return key;
  return chinese() ? entry.zh : entry.en;
}

export async function initI18n(): Promise<void> {}

export async function createMenu(): Promise<void> {}
