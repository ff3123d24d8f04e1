import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, createEffect, createSignal, on, onCleanup } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { createFernwickClient } from "../../sdk/client";
import { Persist, persisted } from "../../utils/persist";
import { usePlatform } from "../platform";
import { normalizeServerUrl, projectsKey, serverDisplayName } from "./server-url";

export interface ProjectEntry {
  worktree: string;
  expanded: boolean;
}

export interface ServerState {
  list: string[];
  projects: Record<string, ProjectEntry[]>;
  lastProject: Record<string, string>;
}

const healthInterval = 10_000;
const healthTimeout = 3_000;

export const { provider: ServerProvider, use: useServer } = createSimpleContext({
  name: "Server",
  init: (props: { defaultUrl: string }) => {
    const platform = usePlatform();
    const [state, setState, , loaded] = persisted(
      Persist.global("server", ["server.v3"]),
      createStore<ServerState>({ list: [], projects: {}, lastProject: {} }),
    );
    const [active, setActive] = createSignal("");
    const [healthy, setHealthy] = createSignal<boolean | undefined>(undefined);
    const defaultUrl = () => normalizeServerUrl(props.defaultUrl) ?? "";

    createEffect(() => {
      if (loaded() && !active() && defaultUrl()) setActive(defaultUrl());
    });

    createEffect(
      on(active, (url) => {
        setHealthy(undefined);
        if (!url) return;
        let current = true;
        let checking = false;
        const check = async () => {
          if (checking) return;
          checking = true;
          const client = createFernwickClient({
            baseUrl: url,
            fetch: platform.fetch,
            signal: AbortSignal.timeout(healthTimeout),
          });
          const result = await client.global.health().catch(() => undefined);
          checking = false;
          if (current) setHealthy((result?.data as { healthy?: boolean } | undefined)?.healthy === true);
        };
        void check();
        const timer = setInterval(check, healthInterval);
        // The engine the shell started again answers now: the dot need not stay red until the next check.
        const stopListening = platform.onServerRestart?.(() => void check());
        onCleanup(() => {
          current = false;
          clearInterval(timer);
          stopListening?.();
        });
      }),
    );

    const key = () => projectsKey(active());
    const entries = () => state.projects[key()] ?? [];
    const updateEntries = (change: (list: ProjectEntry[]) => void) => {
      const k = key();
      if (!k) return;
      setState(
        produce((draft) => {
          draft.projects[k] ??= [];
          change(draft.projects[k]);
        }),
      );
    };

    return {
      ready: () => loaded() && !!active(),
      get url() {
        return active();
      },
      get name() {
        return serverDisplayName(active());
      },
      get list() {
        return state.list;
      },
      /** The server the desktop entry made ready; it is never stored in `list`. */
      get defaultUrl() {
        return defaultUrl();
      },
      healthy,
      isLocal: () => key() === "local",
      setActive(url: string) {
        const normalized = normalizeServerUrl(url);
        if (normalized) setActive(normalized);
      },
      add(url: string) {
        const normalized = normalizeServerUrl(url);
        if (!normalized) return;
        if (normalized === defaultUrl()) {
          setActive(normalized);
          return;
        }
        batch(() => {
          if (!state.list.includes(normalized)) setState("list", [...state.list, normalized]);
          setActive(normalized);
        });
      },
      remove(url: string) {
        const normalized = normalizeServerUrl(url);
        if (!normalized) return;
        const list = state.list.filter((entry) => entry !== normalized);
        batch(() => {
          setState("list", list);
          if (active() === normalized) setActive(list[0] ?? defaultUrl());
        });
      },
      projects: {
        list: entries,
        open(worktree: string) {
          updateEntries((list) => {
            if (!list.some((entry) => entry.worktree === worktree)) list.unshift({ worktree, expanded: true });
          });
        },
        close(worktree: string) {
          updateEntries((list) => {
            const index = list.findIndex((entry) => entry.worktree === worktree);
            if (index >= 0) list.splice(index, 1);
          });
        },
        expand(worktree: string) {
          updateEntries((list) => {
            const entry = list.find((item) => item.worktree === worktree);
            if (entry) entry.expanded = true;
          });
        },
        collapse(worktree: string) {
          updateEntries((list) => {
            const entry = list.find((item) => item.worktree === worktree);
            if (entry) entry.expanded = false;
          });
        },
        move(worktree: string, index: number) {
          updateEntries((list) => {
            const from = list.findIndex((entry) => entry.worktree === worktree);
            if (from < 0 || from === index) return;
            const [entry] = list.splice(from, 1);
            list.splice(index, 0, entry);
          });
        },
        last: () => state.lastProject[key()],
        touch(worktree: string) {
          const k = key();
          if (k) setState("lastProject", k, worktree);
        },
      },
    };
  },
});
