import type { ServerReadyData } from "./commands";
import { fernwickGlobals } from "./deep-link";
import { framework } from "./framework";

/** Sent by the shell when the engine ended on its own and runs again with a new password. */
export const serverRestartedEvent = "velmor://server-restarted";

export interface ServerTarget {
  url: () => string | null;
  setPassword: (password: string | null) => void;
  reload: () => void;
  /** The page uses the new password: whatever waits for the engine may ask it again. */
  resumed: () => void;
}

/** The page keeps going on the same address with the new password; a new address reloads the page. */
export function applyRestartedServer(data: ServerReadyData, target: ServerTarget) {
  if (target.url() !== data.url) {
    target.reload();
    return;
  }
  target.setPassword(data.password ?? null);
  const globals = fernwickGlobals();
  if (data.password === null || data.password === undefined) delete globals.serverPassword;
  else globals.serverPassword = data.password;
  target.resumed();
}

export async function listenForServerRestarts(apply: (data: ServerReadyData) => void): Promise<() => void> {
  const unlisten = await framework()
    .event.listen<ServerReadyData>(serverRestartedEvent, (event) => {
      if (event.payload) apply(event.payload);
    })
    .catch(() => undefined);
  return unlisten ?? (() => undefined);
}
