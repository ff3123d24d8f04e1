import { useParams } from "@solidjs/router";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, createEffect, createMemo, onCleanup, untrack } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { Persist, persistedWith } from "../../utils/persist";
import { usePlatform } from "../platform";
import { createScopedCache } from "../scoped-cache";
import { useSDK } from "../sdk/sdk";

export interface TerminalTab {
  id: string;
  title: string;
  titleNumber: number;
  rows?: number;
  cols?: number;
  buffer?: string;
  scrollY?: number;
  /** Bytes of the terminal's output the saved screen holds, so a reconnect sends only the rest. */
  cursor?: number;
}

interface TerminalState {
  active?: string;
  all: TerminalTab[];
}

export function numberFromTitle(title: string | undefined): number | undefined {
  const match = /^Terminal (\d+)$/.exec(title ?? "");
  const value = match ? Number(match[1]) : 0;
  return value > 0 ? value : undefined;
}

/** The smallest positive number no tab uses for its default title. */
export function nextTitleNumber(tabs: TerminalTab[]): number {
  const used = new Set(
    tabs
      .map((tab) => (tab.titleNumber > 0 ? tab.titleNumber : numberFromTitle(tab.title)))
      .filter((n): n is number => !!n),
  );
  for (let n = 1; n <= used.size + 1; n++) if (!used.has(n)) return n;
  return used.size + 1;
}

type Client = ReturnType<typeof useSDK>["client"];

export function createTerminalSession(
  storage: ReturnType<typeof usePlatform>,
  client: () => Client,
  onExit: (handler: (id: string) => void) => void,
  dir: string,
  id: string | undefined,
) {
  const legacy = [...(id ? [`${dir}/terminal/${id}.v1`] : []), `${dir}/terminal.v1`];
  const [state, setState, , ready] = persistedWith(
    storage,
    Persist.workspace(dir, "terminal", legacy),
    createStore<TerminalState>({ all: [] }),
  );

  let numbered = false;
  createEffect(() => {
    if (!ready() || numbered) return;
    numbered = true;
    const missing = state.all.some((tab) => !(tab.titleNumber > 0) && numberFromTitle(tab.title));
    if (!missing) return;
    setState(
      "all",
      state.all.map((tab) =>
        tab.titleNumber > 0 || !numberFromTitle(tab.title)
          ? tab
          : { ...tab, titleNumber: numberFromTitle(tab.title) as number },
      ),
    );
  });

  function removeTab(tabId: string, activate: (remaining: TerminalTab[], index: number) => string | undefined) {
    const index = state.all.findIndex((tab) => tab.id === tabId);
    if (index < 0) return false;
    batch(() => {
      const remaining = state.all.filter((tab) => tab.id !== tabId);
      const wasActive = state.active === tabId;
      setState("all", remaining);
      if (wasActive) setState("active", activate(remaining, index));
    });
    return true;
  }

  function tellServer(partial: Partial<TerminalTab> & { id: string }) {
    const size =
      partial.cols !== undefined && partial.rows !== undefined ? { rows: partial.rows, cols: partial.cols } : undefined;
    client()
      .pty.update({ ptyID: partial.id, title: partial.title, size })
      .catch((error: unknown) => console.error("Failed to update terminal", error));
  }

  // The server keeps an exited terminal (its exit code) until it is removed; nothing reads it here.
  onExit((tabId) => {
    if (!removeTab(tabId, (remaining) => remaining[0]?.id)) return;
    void client()
      .pty.remove({ ptyID: tabId })
      .catch(() => undefined);
  });

  return {
    ready,
    all: () => state.all.map((tab) => ({ ...tab })),
    active: () => state.active,
    async new() {
      const n = nextTitleNumber(state.all);
      try {
        const result = await client().pty.create({ title: `Terminal ${n}` });
        const info = result.data as { id?: string; title?: string } | undefined;
        if (!info?.id) return;
        batch(() => {
          setState("all", (all) => [
            ...all,
            { id: info.id as string, title: info.title ?? "Terminal", titleNumber: n },
          ]);
          setState("active", info.id);
        });
      } catch (error) {
        console.error("Failed to create terminal", error);
      }
    },
    update(partial: Partial<TerminalTab> & { id: string }) {
      const index = state.all.findIndex((tab) => tab.id === partial.id);
      if (index >= 0) setState("all", index, (tab) => ({ ...tab, ...partial }));
      tellServer(partial);
    },
    /**
     * As `update` for each of `saved` (the terminals' screens), in one change of the list: each
     * change writes the whole list to the store.
     */
    keepScreens(saved: Array<Partial<TerminalTab> & { id: string }>) {
      setState(
        "all",
        produce((all) => {
          for (const partial of saved) {
            const tab = all.find((entry) => entry.id === partial.id);
            if (tab) Object.assign(tab, partial);
          }
        }),
      );
      saved.forEach(tellServer);
    },
    /**
     * Replaces a terminal by a new one with its title and number, in its place; the server's old
     * terminal is removed. Gives the new id, or nothing when no terminal could be made.
     */
    async clone(tabId: string): Promise<string | undefined> {
      const tab = state.all.find((entry) => entry.id === tabId);
      if (!tab) return undefined;
      try {
        const result = await client().pty.create({ title: tab.title });
        const info = result.data as { id?: string; title?: string } | undefined;
        if (!info?.id) return undefined;
        const index = state.all.findIndex((entry) => entry.id === tabId);
        if (index < 0) return undefined;
        batch(() => {
          // A whole new entry: the store would merge an object into the old one, keeping its screen.
          const entry: TerminalTab = {
            id: info.id as string,
            title: info.title ?? tab.title,
            titleNumber: tab.titleNumber,
          };
          setState("all", (all) => all.map((item, at) => (at === index ? entry : item)));
          if (state.active === tabId) setState("active", info.id);
        });
        void client()
          .pty.remove({ ptyID: tabId })
          .catch(() => undefined);
        return info.id;
      } catch (error) {
        console.error("Failed to clone terminal", error);
        return undefined;
      }
    },
    open: (tabId: string) => setState("active", tabId),
    close(tabId: string) {
      const removed = removeTab(tabId, (remaining, index) =>
        index === 0 ? remaining[0]?.id : remaining[index - 1]?.id,
      );
      if (!removed) return;
      client()
        .pty.remove({ ptyID: tabId })
        .catch((error: unknown) => console.error("Failed to close terminal", error));
    },
    move(tabId: string, index: number) {
      setState(
        "all",
        produce((all) => {
          const from = all.findIndex((tab) => tab.id === tabId);
          if (from < 0) return;
          const [tab] = all.splice(from, 1);
          all.splice(index, 0, tab);
        }),
      );
    },
  };
}

export const { provider: TerminalProvider, use: useTerminal } = createSimpleContext({
  name: "Terminal",
  gate: false,
  init: () => {
    const platform = usePlatform();
    const sdk = useSDK();
    const params = useParams<{ dir: string; id?: string }>();
    const exitHandlers = new Set<(id: string) => void>();
    sdk.event.on("pty.exited", (event) => {
      const id = event.properties?.id;
      if (typeof id === "string") exitHandlers.forEach((handler) => handler(id));
    });
    // The terminal list belongs to the folder: one entry per folder, whatever session is open. The
    // open session only decides which older key is moved in when the list is first read.
    const cache = createScopedCache((dir) =>
      createTerminalSession(
        platform,
        () => sdk.client,
        (handler) => exitHandlers.add(handler),
        dir,
        untrack(() => params.id),
      ),
    );
    const current = createMemo(() => cache.load(params.dir, undefined));
    onCleanup(() => cache.disposeAll());
    return {
      /** The open folder's terminals, for a caller that must keep to that folder after a switch. */
      scope: () => current(),
      ready: () => current().ready(),
      all: () => current().all(),
      active: () => current().active(),
      new: () => current().new(),
      update: (partial: Partial<TerminalTab> & { id: string }) => current().update(partial),
      clone: (id: string) => current().clone(id),
      open: (id: string) => current().open(id),
      close: (id: string) => current().close(id),
      move: (id: string, index: number) => current().move(id, index),
    };
  },
});
