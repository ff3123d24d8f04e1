import { facility, framework } from "./framework";

export interface FernwickGlobals {
  deepLinks?: string[];
  serverPassword?: string;
}

declare global {
  interface Window {
    __FERNWICK__?: FernwickGlobals;
  }
}

export function fernwickGlobals(): FernwickGlobals {
  window.__FERNWICK__ ??= {};
  return window.__FERNWICK__;
}

/** Queues links for a page layout that is not listening yet and announces them to one that is. */
export function emitDeepLinks(urls: string[]) {
  if (urls.length === 0) return;
  const globals = fernwickGlobals();
  globals.deepLinks = [...(globals.deepLinks ?? []), ...urls];
  window.dispatchEvent(new CustomEvent("fernwick:deep-link", { detail: { urls } }));
}

export async function listenForDeepLinks() {
  const deepLink = framework().deepLink;
  if (!deepLink) return;
  const current = await deepLink.getCurrent().catch(() => null);
  if (current && current.length > 0) emitDeepLinks(current);
  await framework()
    .event.listen<string[]>("deep-link://new-url", (event) => emitDeepLinks(event.payload ?? []))
    .catch(() => undefined);
}

/** Whether a path names a folder or a file on this machine, for links that ask to open a folder. */
export async function pathKind(path: string): Promise<"directory" | "file" | undefined> {
  try {
    const info = await (await facility("fs")).stat(path);
    return info.isDirectory ? "directory" : "file";
  } catch {
    return undefined;
  }
}
