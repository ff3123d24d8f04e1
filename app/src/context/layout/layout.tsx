import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, createEffect, createMemo, on, onCleanup, onMount, untrack, type Accessor } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { Persist, persisted, removePersisted } from "../../utils/persist";
import { onSaveNow } from "../../utils/save-now";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { useGlobalSync } from "../global-sync/global-sync";
import type { ProjectInfo } from "../global-sync/types";
import { usePlatform } from "../platform";
import { useServer } from "../server/server";
import {
  closeTab,
  defaultLayout,
  getAvatarColors,
  keysToForget,
  migrateLayout,
  moveTab,
  openTab,
  pickAvailableColor,
  reviewTab,
  rootFor,
  same,
  sessionStateKeys,
  splitSessionKey,
  type LayoutState,
  type SessionTabs,
} from "./layout-rules";

export { getAvatarColors, same };

export interface LocalProject extends ProjectInfo {
  expanded: boolean;
  name?: string;
  sandboxes?: string[];
  vcs?: string;
  commands?: { start?: string };
}

type KeyInput = string | Accessor<string>;
const read = (key: KeyInput) => (typeof key === "function" ? key() : key);

export const { provider: LayoutProvider, use: useLayout } = createSimpleContext({
  name: "Layout",
  init: () => {
    const server = useServer();
    const globalSync = useGlobalSync();
    const globalSDK = useGlobalSDK();
    const platform = usePlatform();
    const [store, setStore, , ready] = persisted(
      { ...Persist.global("layout", ["layout.v6"]), migrate: migrateLayout },
      createStore<LayoutState>(defaultLayout()),
    );
    const defaults = defaultLayout();

    // Sandboxes are never listed as projects of their own.
    createEffect(() => {
      const entries = server.projects.list();
      const projects = globalSync.data.project;
      untrack(() =>
        batch(() => {
          for (const entry of entries) {
            const root = rootFor(entry.worktree, projects);
            if (root === entry.worktree) continue;
            server.projects.close(entry.worktree);
            if (!server.projects.list().some((item) => item.worktree === root)) server.projects.open(root);
            if (entry.expanded) server.projects.expand(root);
          }
        }),
      );
    });

    function enrich(entry: { worktree: string; expanded: boolean }): LocalProject {
      const [child] = globalSync.child(entry.worktree, { bootstrap: false });
      const project = child.project
        ? globalSync.data.project.find((item) => item.id === child.project)
        : globalSync.data.project.find((item) => item.worktree === entry.worktree);
      const meta = child.projectMeta;
      const hasMeta = !!(meta?.name || meta?.commands?.start || meta?.icon?.override || meta?.icon?.color);
      const base = { ...(project ?? {}), ...entry } as LocalProject;
      if (child.project === "global" || (!project && hasMeta)) {
        return {
          ...base,
          id: base.id ?? "global",
          name: meta?.name,
          commands: meta?.commands,
          icon: { url: project?.icon?.url, override: meta?.icon?.override, color: meta?.icon?.color },
        };
      }
      return {
        ...base,
        icon: { url: project?.icon?.url, override: project?.icon?.override ?? child.icon, color: project?.icon?.color },
      };
    }

    const [chosenColors, setChosenColors] = createStore<Record<string, string>>({});
    const savesRequested = new Map<string, string>();
    const enriched = createMemo(() => server.projects.list().map(enrich));
    const list = createMemo(() =>
      enriched().map((project) =>
        project.icon?.color || !chosenColors[project.worktree]
          ? project
          : { ...project, icon: { ...project.icon, color: chosenColors[project.worktree] } },
      ),
    );

    createEffect(() => {
      if (!globalSync.ready()) return;
      for (const project of enriched())
        if (project.id && project.id !== "global") globalSync.project.icon(project.worktree, project.icon?.override);
    });

    createEffect(() => {
      const projects = enriched();
      untrack(() => {
        for (const project of projects) if (project.icon?.color) savesRequested.delete(project.worktree);
        const used = new Set(
          projects.map((project) => project.icon?.color ?? chosenColors[project.worktree]).filter(Boolean) as string[],
        );
        for (const project of projects) {
          if (project.icon?.color) continue;
          let color = chosenColors[project.worktree];
          if (!color) {
            color = pickAvailableColor(used);
            setChosenColors(project.worktree, color);
            used.add(color);
          }
          if (!project.id || savesRequested.get(project.worktree) === color) continue;
          savesRequested.set(project.worktree, color);
          if (project.id === "global") {
            globalSync.project.meta(project.worktree, { icon: { color } });
            continue;
          }
          globalSDK.client.project
            .update({ projectID: project.id, directory: project.worktree, icon: { color } })
            .catch(() => savesRequested.delete(project.worktree));
        }
      });
    });

    onMount(() => {
      for (const entry of untrack(server.projects.list)) void globalSync.project.loadSessions(entry.worktree);
    });

    // Per-session views, tabs and retention.
    const touched = new Map<string, number>();
    let active: string | undefined;
    let pruned = false;
    const touchTime = (key: string) => touched.get(key) ?? store.sessionTouched?.[key] ?? 0;

    function prune() {
      const forget = keysToForget(
        { sessionView: store.sessionView ?? {}, sessionTabs: store.sessionTabs ?? {} },
        active,
        touchTime,
      );
      if (forget.length === 0) return;
      setStore(
        produce((draft) => {
          for (const key of forget) {
            delete draft.sessionView[key];
            delete draft.sessionTabs[key];
            if (draft.sessionTouched) delete draft.sessionTouched[key];
          }
        }),
      );
      for (const key of forget) {
        scrollCache.delete(key);
        touched.delete(key);
        dropSessionState(key);
      }
    }

    function dropSessionState(key: string) {
      const { dir, id } = splitSessionKey(key);
      for (const entry of sessionStateKeys(key)) {
        void removePersisted(Persist.scoped(dir, id, entry.name), platform).catch(() => undefined);
        void removePersisted(entry.legacy, platform).catch(() => undefined);
      }
    }

    function touch(key: string) {
      if (!key) return;
      active = key;
      const now = Date.now();
      touched.set(key, now);
      if (untrack(ready)) {
        setStore("sessionTouched", (current) => ({ ...(current ?? {}), [key]: now }));
        if (!pruned) {
          pruned = true;
          prune();
        }
      }
    }

    const scrollCache = new Map<string, Record<string, { x: number; y: number }>>();
    const unsaved = new Set<string>();
    const timers = new Map<string, ReturnType<typeof setTimeout>>();

    function seed(key: string) {
      let cached = scrollCache.get(key);
      if (cached) return cached;
      cached = {};
      for (const [area, value] of Object.entries(store.sessionView?.[key]?.scroll ?? {})) {
        if (value) cached[area] = { x: value.x, y: value.y };
      }
      scrollCache.set(key, cached);
      return cached;
    }

    function flush(key: string) {
      const timer = timers.get(key);
      if (timer) clearTimeout(timer);
      timers.delete(key);
      if (!unsaved.delete(key)) return;
      const areas = scrollCache.get(key) ?? {};
      setStore("sessionView", key, (current) => ({
        ...(current ?? {}),
        scroll: { ...(current?.scroll ?? {}), ...areas },
      }));
      prune();
    }

    const flushAll = () => batch(() => [...unsaved].forEach(flush));
    const onVisibility = () => document.visibilityState === "hidden" && flushAll();
    let stopSaveNow: (() => void) | undefined;
    if (typeof window !== "undefined") {
      window.addEventListener("pagehide", flushAll);
      document.addEventListener("visibilitychange", onVisibility);
      stopSaveNow = onSaveNow(flushAll);
    }
    onCleanup(() => {
      if (typeof window !== "undefined") {
        window.removeEventListener("pagehide", flushAll);
        document.removeEventListener("visibilitychange", onVisibility);
        stopSaveNow?.();
      }
      for (const timer of timers.values()) clearTimeout(timer);
    });

    function followKey(key: KeyInput) {
      if (typeof key === "function") createEffect(on(key, (value) => touch(value)));
      else touch(key);
    }

    const setTabs = (key: string, next: SessionTabs | undefined) => {
      if (next) setStore("sessionTabs", key, { all: next.all, active: next.active });
    };

    return {
      ready,
      projects: {
        list,
        open(directory: string) {
          const root = rootFor(directory, globalSync.data.project);
          if (server.projects.list().some((entry) => entry.worktree === root)) return;
          void globalSync.project.loadSessions(root);
          server.projects.open(root);
        },
        close: (directory: string) => server.projects.close(directory),
        expand: (directory: string) => server.projects.expand(directory),
        collapse: (directory: string) => server.projects.collapse(directory),
        move: (directory: string, index: number) => server.projects.move(directory, index),
      },
      sidebar: {
        opened: () => store.sidebar?.opened ?? defaults.sidebar.opened,
        open: () => setStore("sidebar", "opened", true),
        close: () => setStore("sidebar", "opened", false),
        toggle: () => setStore("sidebar", "opened", (value) => !value),
        width: () => store.sidebar?.width ?? defaults.sidebar.width,
        resize: (width: number) => setStore("sidebar", "width", width),
        workspaces: (directory: string) => () =>
          store.sidebar?.workspaces?.[directory] ?? store.sidebar?.workspacesDefault ?? false,
        toggleWorkspaces(directory: string) {
          const current = store.sidebar?.workspaces?.[directory] ?? store.sidebar?.workspacesDefault ?? false;
          setStore("sidebar", "workspaces", (map) => ({ ...(map ?? {}), [directory]: !current }));
        },
      },
      terminal: {
        height: () => store.terminal?.height ?? defaults.terminal.height,
        resize: (height: number) => setStore("terminal", "height", height),
      },
      review: {
        diffStyle: () => store.review?.diffStyle ?? defaults.review.diffStyle,
        setDiffStyle: (style: "split" | "unified") => setStore("review", "diffStyle", style),
      },
      fileTree: {
        opened: () => store.fileTree?.opened ?? defaults.fileTree.opened,
        previewOpened: () => store.fileTree?.previewOpened ?? defaults.fileTree.previewOpened,
        tab: () => store.fileTree?.tab ?? defaults.fileTree.tab,
        setTab: (tab: "all" | "changes") => setStore("fileTree", "tab", tab),
        open: () => setStore("fileTree", "opened", true),
        toggle: () => setStore("fileTree", "opened", (value) => !value),
      },
      session: {
        width: () => store.session?.width ?? defaults.session.width,
        resize: (width: number) => setStore("session", "width", width),
      },
      mobileSidebar: {
        opened: () => store.mobileSidebar?.opened ?? false,
        hide: () => setStore("mobileSidebar", "opened", false),
        toggle: () => setStore("mobileSidebar", "opened", (value) => !value),
      },
      view(key: KeyInput) {
        followKey(key);
        return {
          scroll: (area: string) => seed(read(key))[area],
          setScroll(area: string, position: { x: number; y: number }) {
            const k = read(key);
            const cached = seed(k);
            const previous = cached[area];
            if (previous && previous.x === position.x && previous.y === position.y) return;
            cached[area] = { x: position.x, y: position.y };
            unsaved.add(k);
            const timer = timers.get(k);
            if (timer) clearTimeout(timer);
            timers.set(
              k,
              setTimeout(() => flush(k), 250),
            );
          },
          terminal: {
            opened: () => store.terminal?.opened ?? false,
            open: () => setStore("terminal", (value) => ({ height: value?.height ?? 280, opened: true })),
            close: () => setStore("terminal", (value) => ({ height: value?.height ?? 280, opened: false })),
            toggle: () => setStore("terminal", (value) => ({ height: value?.height ?? 280, opened: !value?.opened })),
          },
          review: {
            open: () => store.sessionView?.[read(key)]?.reviewOpen,
            setOpen(paths: string[]) {
              const k = read(key);
              if (same(store.sessionView?.[k]?.reviewOpen, paths)) return;
              setStore("sessionView", k, (current) => ({ ...(current ?? {}), reviewOpen: [...paths] }));
            },
          },
        };
      },
      tabs(key: KeyInput) {
        followKey(key);
        const current = () => store.sessionTabs?.[read(key)];
        return {
          tabs: () => current() ?? { all: [] },
          active: () => {
            const value = current()?.active;
            return value === reviewTab ? undefined : value;
          },
          all: () => (current()?.all ?? []).filter((tab) => tab !== reviewTab),
          setActive(tab: string) {
            if (tab === reviewTab) return;
            setTabs(read(key), { all: current()?.all ?? [], active: tab });
          },
          setAll(all: string[]) {
            setTabs(read(key), { all: all.filter((tab) => tab !== reviewTab), active: current()?.active });
          },
          open: (tab: string) => setTabs(read(key), openTab(current(), tab)),
          close: (tab: string) => setTabs(read(key), closeTab(current(), tab)),
          move: (tab: string, index: number) => setTabs(read(key), moveTab(current(), tab, index)),
        };
      },
      getAvatarColors,
      same,
    };
  },
});

export type LayoutContext = ReturnType<typeof useLayout>;
