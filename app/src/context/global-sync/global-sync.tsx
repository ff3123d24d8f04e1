import { useLanguage } from "@velmor/app/src/i18n";
import {
  batch,
  createContext,
  createEffect,
  getOwner,
  onCleanup,
  runWithOwner,
  Show,
  untrack,
  useContext,
  type ParentProps,
} from "solid-js";
import { createStore, produce, reconcile, type SetStoreFunction } from "solid-js/store";
import { showToast } from "@velmor/ui/src/toast";
import { createFernwickClient, type FernwickClient } from "../../sdk/client";
import { retry } from "../../sdk/retry";
import { failureText } from "../../utils/failure";
import { Persist, persistedWith } from "../../utils/persist";
import type { ServerEvent } from "../global-sdk/event-queue";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { usePlatform } from "../platform";
import { useServer } from "../server/server";
import { applyDirectoryEvent, applyGlobalEvent } from "./reducer";
import { byId, sessionUpdatedAt, trimSessions } from "./trim";
import {
  emptyDirectoryState,
  emptyPath,
  emptyProviders,
  type DirectoryState,
  type GlobalSyncState,
  type MessageInfo,
  type ProjectInfo,
  type ProjectMeta,
  type ProviderList,
  type SessionInfo,
  type VcsInfo,
} from "./types";

type Cache<T> = ReturnType<typeof persistedWith<{ value: T | undefined }>>;

interface DirectoryEntry {
  state: DirectoryState;
  setState: SetStoreFunction<DirectoryState>;
  vcsCache: Cache<VcsInfo>;
  projectCache: Cache<ProjectMeta>;
  iconCache: Cache<string>;
}

export function normalizeProviderList(list: ProviderList | undefined): ProviderList {
  if (!list) return emptyProviders();
  return {
    ...list,
    all: (list.all ?? []).map((provider) => ({
      ...provider,
      models: Object.fromEntries(
        Object.entries(provider.models ?? {}).filter(([, model]) => model?.status !== "deprecated"),
      ),
    })),
  };
}

/** Leaves the icon's colour in the cache; addresses and overrides are fetched again. */
export function sanitizeProject(project: ProjectInfo): ProjectInfo {
  if (!project.icon || (project.icon.url === undefined && project.icon.override === undefined)) return project;
  const { url: _url, override: _override, ...icon } = project.icon;
  return { ...project, icon };
}

function getFilename(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const parts = trimmed.split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object") {
    const data =
      (error as { data?: { message?: string }; message?: string }).data?.message ??
      (error as { message?: string }).message;
    if (data) return data;
    return JSON.stringify(error);
  }
  return String(error);
}

function groupBySession<T extends { id: string; sessionID: string }>(requests: T[] | undefined): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const request of requests ?? []) {
    if (!request?.id || !request.sessionID) continue;
    const list = groups.get(request.sessionID) ?? [];
    list.push(request);
    groups.set(request.sessionID, list);
  }
  return groups;
}

/** Sets each session's pending requests to those listed; a session no longer listed keeps an empty list. */
function replaceRequests<T extends { id: string; sessionID: string }>(
  bySession: Record<string, T[]>,
  listed: T[] | undefined,
) {
  const groups = groupBySession(listed);
  for (const sessionID of Object.keys(bySession)) if (!groups.has(sessionID)) bySession[sessionID] = [];
  for (const [sessionID, list] of groups) bySession[sessionID] = list.sort(byId);
}

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const sessionEvents = new Set(["session.created", "session.updated", "session.deleted"]);
const requestEvents = new Set([
  "permission.asked",
  "permission.replied",
  "question.asked",
  "question.replied",
  "question.rejected",
]);

/** The number of root sessions once the events seen while a list was read are counted in. */
export function countRoots(listed: Iterable<string>, missed: readonly ServerEvent[]): number {
  const roots = new Set(listed);
  for (const event of missed) {
    const info = event.properties?.info as SessionInfo | undefined;
    if (!sessionEvents.has(event.type) || !info?.id || info.parentID) continue;
    if (event.type === "session.deleted" || info.time?.archived) roots.delete(info.id);
    else roots.add(info.id);
  }
  return roots.size;
}

export function createGlobalSync() {
  const owner = getOwner();
  if (!owner) throw new Error("GlobalSync must be created within owner");
  const platform = usePlatform();
  const server = useServer();
  const globalSDK = useGlobalSDK();
  const language = useLanguage();
  const say = (key: string) => language.t(key as never);
  const url = server.url;

  const [data, setData] = createStore<GlobalSyncState>({
    ready: false,
    path: emptyPath(),
    project: [],
    provider: emptyProviders(),
    provider_auth: {},
    config: {},
    reload: undefined,
  });

  const [projectCache, setProjectCache, , projectCacheReady] = persistedWith(
    platform,
    Persist.global("globalSync.project", ["globalSync.project.v1"]),
    createStore<{ value: ProjectInfo[] }>({ value: [] }),
  );
  let projectCacheApplied = false;
  createEffect(() => {
    if (!projectCacheReady()) return;
    const projects = data.project;
    if (!projectCacheApplied) {
      projectCacheApplied = true;
      if (projects.length === 0 && projectCache.value.length > 0) {
        setData("project", JSON.parse(JSON.stringify(untrack(() => projectCache.value))) as ProjectInfo[]);
        return;
      }
    }
    const snapshot = projects.map((project) => sanitizeProject(JSON.parse(JSON.stringify(project)) as ProjectInfo));
    if (snapshot.length === 0 && untrack(() => projectCache.value.length) > 0) return;
    setProjectCache("value", reconcile(snapshot, { key: "id" }));
  });

  const directories = new Map<string, DirectoryEntry>();
  const clients = new Map<string, FernwickClient>();
  const bootstraps = new Map<string, Promise<void>>();
  const sessionLoads = new Map<string, Promise<void>>();
  const loadedLimit = new Map<string, number>();
  // Folders whose session list may have changed unseen (the server reloaded them, or the stream was down).
  const staleLists = new Set<string>();
  // Events of a folder that arrive while one of its snapshots is being read. The snapshot may have been
  // taken before they happened, so they are applied again on top of it.
  const recordings = new Map<string, Set<ServerEvent[]>>();
  // Folders whose sessions may have had whole turns while the stream was down; see `endTurnsRunAway`.
  const awayChecks = new Set<AwayCheck>();

  async function readSnapshot<T>(
    directory: string,
    read: () => Promise<T>,
    write: (value: T, missed: readonly ServerEvent[]) => void,
  ) {
    const missed: ServerEvent[] = [];
    const active = recordings.get(directory) ?? new Set<ServerEvent[]>();
    recordings.set(directory, active);
    active.add(missed);
    try {
      const value = await read();
      batch(() => write(value, missed));
    } finally {
      active.delete(missed);
      if (active.size === 0) recordings.delete(directory);
    }
  }

  function replay(directory: string, missed: readonly ServerEvent[], types: ReadonlySet<string>) {
    const entry = directories.get(directory);
    if (!entry) return;
    for (const event of missed)
      if (types.has(event.type)) applyDirectoryEvent(directory, event, entry.state, entry.setState, hooks);
  }

  function sdkFor(directory: string): FernwickClient {
    let client = clients.get(directory);
    if (!client) {
      client = createFernwickClient({ baseUrl: url, fetch: platform.fetch, directory, throwOnError: true });
      clients.set(directory, client);
    }
    return client;
  }

  function ensureChild(directory: string): DirectoryEntry {
    if (!directory) console.error("No directory provided");
    const existing = directories.get(directory);
    if (existing) return existing;
    const entry = runWithOwner(owner, () => {
      const vcsCache = persistedWith(
        platform,
        Persist.workspace(directory, "vcs", ["vcs.v1"]),
        createStore<{ value: VcsInfo | undefined }>({ value: undefined }),
      );
      if (!vcsCache) throw new Error("Failed to create persisted cache");
      const projectCacheEntry = persistedWith(
        platform,
        Persist.workspace(directory, "project", ["project.v1"]),
        createStore<{ value: ProjectMeta | undefined }>({ value: undefined }),
      );
      if (!projectCacheEntry) throw new Error("Failed to create persisted project metadata");
      const iconCache = persistedWith(
        platform,
        Persist.workspace(directory, "icon", ["icon.v1"]),
        createStore<{ value: string | undefined }>({ value: undefined }),
      );
      if (!iconCache) throw new Error("Failed to create persisted project icon");
      const [state, setState] = createStore<DirectoryState>({
        ...emptyDirectoryState(),
        projectMeta: projectCacheEntry[0].value,
        icon: iconCache[0].value,
        vcs: vcsCache[0].value,
      });
      createEffect(() => {
        const cached = vcsCache[0].value;
        if (vcsCache[3]() && cached?.branch && untrack(() => !state.vcs)) setState("vcs", cached);
      });
      createEffect(() => setState("projectMeta", projectCacheEntry[0].value));
      createEffect(() => setState("icon", iconCache[0].value));
      return { state, setState, vcsCache, projectCache: projectCacheEntry, iconCache };
    });
    if (!entry) throw new Error("Failed to create store");
    directories.set(directory, entry);
    return entry;
  }

  function loadSessions(directory: string): Promise<void> {
    const running = sessionLoads.get(directory);
    // A list read before the folder went stale is read once more after it.
    if (running) return staleLists.has(directory) ? running.then(() => loadSessions(directory)) : running;
    const stale = staleLists.delete(directory);
    const { state, setState } = ensureChild(directory);
    const run = (async () => {
      const previous = loadedLimit.get(directory);
      if (!stale && previous !== undefined && previous >= state.limit) {
        const trimmed = trimSessions([...state.session], { limit: state.limit, permission: state.permission });
        if (trimmed.length !== state.session.length) setState("session", reconcile(trimmed, { key: "id" }));
        return;
      }
      try {
        const limit = state.limit;
        await readSnapshot(
          directory,
          () => sdkFor(directory).session.list({ directory, roots: true }),
          (result, missed) => {
            const roots = ((result.data ?? []) as SessionInfo[])
              .filter((session) => session?.id && !session.time?.archived)
              .sort(byId);
            const children = state.session.filter((session) => session.parentID);
            const trimmed = trimSessions([...roots, ...children], { limit, permission: state.permission });
            setState("session", reconcile(trimmed, { key: "id" }));
            replay(directory, missed, sessionEvents);
            setState(
              "sessionTotal",
              countRoots(
                roots.map((session) => session.id),
                missed,
              ),
            );
          },
        );
        loadedLimit.set(directory, limit);
      } catch (error) {
        console.error("Failed to load sessions", error);
        showToast({
          title: language.t("toast.session.listFailed.title", { project: getFilename(directory) }),
          ...failureText(error, say, messageOf(error)),
        });
      }
    })().finally(() => sessionLoads.delete(directory));
    sessionLoads.set(directory, run);
    return run;
  }

  function bootstrapInstance(directory: string): Promise<void> {
    const running = bootstraps.get(directory);
    if (running) return running;
    const { state, setState, vcsCache } = ensureChild(directory);
    const client = sdkFor(directory);
    const run = (async () => {
      // A folder read again keeps its status: the pages built on it stay while it is refreshed.
      if (state.status !== "partial" && state.status !== "complete") setState("status", "loading");
      try {
        const [project, provider, agent, config] = await Promise.all([
          retry(() => client.project.current({ directory })),
          retry(() => client.provider.list({ directory })),
          retry(() => client.app.agents({ directory })),
          retry(() => client.config.get({ directory })),
        ]);
        batch(() => {
          setState("project", ((project.data as { id?: string } | undefined)?.id ?? "") as string);
          setState("provider", reconcile(normalizeProviderList(provider.data as ProviderList)));
          setState("agent", reconcile((agent.data ?? []) as Array<Record<string, unknown>>));
          setState("config", reconcile((config.data ?? {}) as Record<string, unknown>));
        });
      } catch (error) {
        console.error("Failed to bootstrap instance", error);
        showToast({
          title: `Failed to reload ${getFilename(directory)}`,
          ...failureText(error, say, messageOf(error)),
        });
        setState("status", "partial");
        return;
      }
      if (state.status !== "complete") setState("status", "partial");
      void secondPhase(directory, client, state, setState, vcsCache);
    })().finally(() => bootstraps.delete(directory));
    bootstraps.set(directory, run);
    return run;
  }

  async function secondPhase(
    directory: string,
    client: FernwickClient,
    state: DirectoryState,
    setState: SetStoreFunction<DirectoryState>,
    vcsCache: Cache<VcsInfo>,
  ) {
    // Only a read that starts after the stream stood again can tell what happened while it was down.
    const away = [...awayChecks].find((check) => check.directory === directory && !check.taken);
    if (away) away.taken = true;
    const steps = await Promise.allSettled([
      client.path
        .get({ directory })
        .then((result) => setState("path", reconcile(result.data as DirectoryState["path"]))),
      client.command
        .list({ directory })
        .then((result) => setState("command", reconcile((result.data ?? []) as Array<Record<string, unknown>>))),
      readSnapshot(
        directory,
        () => client.session.status({ directory }),
        (result, missed) => {
          const next = (result.data ?? {}) as DirectoryState["session_status"];
          const ended = endedOffStream(
            untrack(() => state.session_status),
            next,
            missed,
          );
          setState("session_status", reconcile(next));
          replay(directory, missed, new Set(["session.status"]));
          // The stream would have said so; its event gives what it would have given (the sound and
          // the unseen mark).
          for (const sessionID of ended)
            globalSDK.event.emit(directory, { type: "session.idle", properties: { sessionID } });
        },
      ),
      loadSessions(directory),
      client.mcp
        .status({ directory })
        .then((result) => setState("mcp", reconcile((result.data ?? {}) as Record<string, unknown>))),
      readSnapshot(
        directory,
        () => client.lsp.status({ directory }),
        (result, missed) => {
          setState("lsp", reconcile((result.data ?? []) as Array<Record<string, unknown>>));
          // The answer may predate a change the server reported meanwhile; one more read settles it.
          if (missed.some((event) => event.type === "lsp.updated")) refreshLsp(directory);
        },
      ),
      readSnapshot(
        directory,
        () => client.vcs.get({ directory }),
        (result, missed) => {
          const value = (result.data as VcsInfo | undefined) ?? state.vcs;
          setState("vcs", value);
          if (value?.branch) vcsCache[1]("value", value);
          replay(directory, missed, new Set(["vcs.branch.updated"]));
        },
      ),
      readSnapshot(
        directory,
        () => Promise.all([client.permission.list({ directory }), client.question.list({ directory })]),
        ([permissions, questions], missed) => {
          setState(
            produce((draft) => {
              replaceRequests(draft.permission, permissions.data);
              replaceRequests(draft.question, questions.data);
            }),
          );
          replay(directory, missed, requestEvents);
        },
      ),
    ]);
    if (steps.every((step) => step.status === "fulfilled")) setState("status", "complete");
    if (!away) return;
    try {
      await endTurnsRunAway(directory, away, state);
    } finally {
      awayChecks.delete(away);
    }
  }

  /**
   * Gives the end of turn to sessions whose whole turn ran while the page was off its event stream
   * (another client's prompt while the engine started again): the page never saw them busy, so the
   * statuses alone do not tell. A session the page knew at rest has had such a turn when it is at rest
   * again, has changed since, and its newest message is a finished answer to a prompt made after the
   * last change the page heard of. The engine stamps the session when it takes a prompt, so a prompt
   * the page heard of is never newer than that change.
   */
  async function endTurnsRunAway(directory: string, away: AwayCheck, state: DirectoryState) {
    const client = sdkFor(directory);
    const atRest = (sessionID: string) => !away.heard.has(sessionID) && !running(state.session_status[sessionID]);
    const changed = state.session.filter((session) => {
      const known = away.known.get(session.id);
      return known !== undefined && !session.parentID && sessionUpdatedAt(session) > known && atRest(session.id);
    });
    await Promise.allSettled(
      changed.map(async ({ id: sessionID }) => {
        const listed = await client.session.messages({ directory, sessionID, limit: 1 });
        const answer = (listed.data as Array<{ info: MessageInfo }> | undefined)?.[0]?.info;
        if (answer?.role !== "assistant" || !answer.time?.completed) return;
        const asked = await client.session.message({ directory, sessionID, messageID: answer.parentID });
        const prompt = (asked.data as { info?: MessageInfo } | undefined)?.info;
        if (!prompt?.time?.created || prompt.time.created <= away.known.get(sessionID)! || !atRest(sessionID)) return;
        // What the stream would have said at the end of that turn: a failure for a turn that failed,
        // otherwise its end.
        const error = answer.error;
        if (error && error.name !== "MessageAbortedError")
          globalSDK.event.emit(directory, { type: "session.error", properties: { sessionID, error } });
        else globalSDK.event.emit(directory, { type: "session.idle", properties: { sessionID } });
      }),
    );
  }

  function child(directory: string, options: { bootstrap?: boolean } = {}) {
    const entry = ensureChild(directory);
    if (options.bootstrap !== false && entry.state.status === "loading") void bootstrapInstance(directory);
    return [entry.state, entry.setState] as const;
  }

  async function bootstrap() {
    const client = globalSDK.client;
    // The five reads go out together with the health check rather than after its answer; what they
    // bring is written only once the server has answered healthy.
    const healthy = client.global.health().then(
      (result) => (result?.data as { healthy?: boolean } | undefined)?.healthy === true,
      () => false,
    );
    const reads: Promise<() => void>[] = [
      retry(() => client.path.get()).then(
        (result) => () => setData("path", reconcile(result.data as GlobalSyncState["path"])),
      ),
      retry(() => client.global.config.get()).then(
        (result) => () => setData("config", reconcile((result.data ?? {}) as Record<string, unknown>)),
      ),
      retry(() => client.project.list()).then((result) => () => {
        const projects = ((result.data ?? []) as ProjectInfo[])
          .filter((project) => project?.id && project.worktree && !project.worktree.includes("fernwick-test"))
          .sort(byId);
        setData("project", reconcile(projects, { key: "id" }));
      }),
      retry(() => client.provider.list()).then(
        (result) => () => setData("provider", reconcile(normalizeProviderList(result.data as ProviderList))),
      ),
      retry(() => client.provider.auth()).then(
        (result) => () => setData("provider_auth", reconcile((result.data ?? {}) as GlobalSyncState["provider_auth"])),
      ),
    ];
    // A read may fail before the health check has answered; its failure is taken up below, or
    // dropped with the rest when the server is not healthy.
    for (const read of reads) read.catch(() => undefined);
    if (!(await healthy)) {
      showToast({
        variant: "error",
        title: language.t("dialog.server.add.error"),
        description: language.t("error.globalSync.connectFailed", { url }),
      });
      setData("ready", true);
      return;
    }
    const results = await Promise.allSettled(reads.map((read) => read.then((write) => write())));
    const failures = results.filter((result): result is PromiseRejectedResult => result.status === "rejected");
    if (failures.length > 0) {
      const more = failures.length > 1 ? ` (+${failures.length - 1} more)` : "";
      const shown = failureText(failures[0].reason, say, messageOf(failures[0].reason));
      showToast({
        variant: "error",
        title: language.t("common.requestFailed"),
        ...shown,
        description: shown.description + more,
      });
    }
    setData("ready", true);
  }

  // Re-load queue: folders the server disposed, and whole refreshes, run after any configuration change.
  const waiting = new Set<string>();
  let refreshWanted = false;
  let drainTimer: ReturnType<typeof setTimeout> | undefined;
  let draining = false;
  const paused = () => untrack(() => data.reload !== undefined);

  function schedule() {
    if (drainTimer !== undefined) return;
    drainTimer = setTimeout(() => {
      drainTimer = undefined;
      void drain();
    }, 0);
  }

  function push(directory: string) {
    staleLists.add(directory);
    waiting.add(directory);
    if (!paused()) schedule();
  }

  function refresh() {
    refreshWanted = true;
    if (!paused()) schedule();
  }

  function take(count: number): string[] {
    const taken = [...waiting].slice(0, count);
    for (const directory of taken) waiting.delete(directory);
    return taken;
  }

  // A provider connected or removed changes what every open folder offers, not only the global lists.
  async function refreshProviders() {
    await Promise.allSettled(
      [...directories].map(async ([directory, entry]) => {
        if (entry.state.status === "loading") return;
        const client = sdkFor(directory);
        const [provider, config] = await Promise.all([
          client.provider.list({ directory }),
          client.config.get({ directory }),
        ]);
        batch(() => {
          entry.setState("provider", reconcile(normalizeProviderList(provider.data as ProviderList)));
          entry.setState("config", reconcile((config.data ?? {}) as Record<string, unknown>));
        });
      }),
    );
  }

  // The engine tells nobody when a skill is installed or created; the page that did it reads every
  // open folder's commands again, so the new skill is offered in the "/" list at once.
  async function refreshCommands() {
    await Promise.allSettled(
      [...directories].map(async ([directory, entry]) => {
        // A folder still loading reads its commands in its own bootstrap.
        if (entry.state.status === "loading") return;
        const result = await sdkFor(directory).command.list({ directory });
        entry.setState("command", reconcile((result.data ?? []) as Array<Record<string, unknown>>));
      }),
    );
  }

  async function drain() {
    if (draining) return;
    draining = true;
    try {
      while (!paused()) {
        if (refreshWanted) {
          refreshWanted = false;
          await Promise.all([bootstrap(), refreshProviders()]);
          await tick();
          continue;
        }
        const next = take(2);
        if (next.length === 0) break;
        await Promise.all(next.map((directory) => bootstrapInstance(directory)));
        await tick();
      }
    } finally {
      draining = false;
    }
    if (!paused() && (refreshWanted || waiting.size > 0)) schedule();
  }

  createEffect(() => {
    if (data.reload !== "complete") return;
    setData("reload", undefined);
    refresh();
  });

  async function updateConfig(config: Record<string, unknown>) {
    setData("reload", "pending");
    const request = globalSDK.client.global.config.update({ config: config as never });
    void request.catch(() => undefined).then(() => setTimeout(() => setData("reload", "complete"), 1000));
    return request;
  }

  function refreshLsp(directory: string) {
    const entry = directories.get(directory);
    if (!entry) return;
    sdkFor(directory)
      .lsp.status({ directory })
      .then((result) => entry.setState("lsp", reconcile((result.data ?? []) as Array<Record<string, unknown>>)))
      .catch(() => undefined);
  }

  const hooks = {
    push,
    refreshLsp,
    writeVcsCache: (directory: string, value: VcsInfo) => directories.get(directory)?.vcsCache[1]("value", value),
  };

  const unlisten = globalSDK.event.listen(({ name, details }) => {
    if (name === "global") return applyGlobalEvent(details, data, setData, { refresh });
    if (turnEvents.has(details.type)) {
      const sessionID = (details.properties as { sessionID?: string } | undefined)?.sessionID;
      if (sessionID) for (const check of awayChecks) if (check.directory === name) check.heard.add(sessionID);
    }
    const entry = directories.get(name);
    if (!entry) return;
    applyDirectoryEvent(name, details, entry.state, entry.setState, hooks);
    const recording = recordings.get(name);
    if (!recording) return;
    // The store now holds the event's own records, and a snapshot written over them changes them in
    // place; the copy keeps what the server said, to apply again over that snapshot.
    const copy = structuredClone(details);
    recording.forEach((missed) => missed.push(copy));
  });

  // Events sent while the stream was down are lost, so everything known is read again.
  globalSDK.onReconnect(() => {
    refresh();
    for (const [directory, { state }] of directories) {
      // A folder still waiting for its read keeps what the page knew before the first loss.
      if (![...awayChecks].some((check) => check.directory === directory && !check.taken)) {
        const known = new Map<string, number>();
        for (const session of state.session)
          if (!session.parentID && !running(state.session_status[session.id]))
            known.set(session.id, lastKnown(state, session));
        awayChecks.add({ directory, known, heard: new Set(), taken: false });
      }
      push(directory);
    }
  });

  onCleanup(() => {
    unlisten();
    if (drainTimer !== undefined) clearTimeout(drainTimer);
  });

  void bootstrap();

  return {
    data,
    set: setData,
    ready: () => data.ready,
    child,
    updateConfig,
    refreshCommands,
    /**
     * Reads a snapshot of a folder's records and writes it in one batch; `write` gets the folder's events
     * that arrived meanwhile, to apply again on top with `replay`.
     */
    readSnapshot,
    replay,
    project: {
      loadSessions,
      meta(directory: string, patch: ProjectMeta) {
        const { state, setState, projectCache: cache } = ensureChild(directory);
        const current = state.projectMeta ?? {};
        const next: ProjectMeta = {
          ...current,
          ...patch,
          icon: patch.icon ? { ...current.icon, ...patch.icon } : current.icon,
          commands: patch.commands ? { ...current.commands, ...patch.commands } : current.commands,
        };
        cache[1]("value", next);
        setState("projectMeta", next);
      },
      icon(directory: string, override: string | undefined) {
        const { state, setState, iconCache } = ensureChild(directory);
        if (state.icon === override) return;
        iconCache[1]("value", override);
        setState("icon", override);
      },
    },
  };
}

const running = (status: { type?: string } | undefined) => status?.type === "busy" || status?.type === "retry";

const turnEvents = new Set(["session.status", "session.idle", "session.error"]);

/**
 * The time of the last change of a session that the page heard of: its own stamp, or a message of it
 * the page holds when that is newer (the engine does not stamp the session for every message, a
 * summary for one).
 */
function lastKnown(state: DirectoryState, session: SessionInfo): number {
  let last = sessionUpdatedAt(session);
  for (const message of state.message[session.id] ?? []) {
    const time = message.time as { created?: number; completed?: number } | undefined;
    last = Math.max(last, time?.created ?? 0, time?.completed ?? 0);
  }
  return last;
}

/**
 * What the page knew of a folder's sessions when its event stream stood again after a loss: the root
 * sessions at rest, with the time of the last change it heard of, and the sessions whose turns it has
 * heard of on the stream since. `taken` once a read of the folder has started after the loss.
 */
interface AwayCheck {
  directory: string;
  known: Map<string, number>;
  heard: Set<string>;
  taken: boolean;
}

/**
 * The sessions whose turn ended while the page was off its event stream (the engine starting again,
 * the stream lost for a while): running in the store, not running in a fresh read of the statuses,
 * and with no status or end of turn among the events that came during that read.
 */
function endedOffStream(
  stored: DirectoryState["session_status"],
  read: DirectoryState["session_status"],
  missed: readonly ServerEvent[],
): string[] {
  const heard = new Set(
    missed
      .filter((event) => event.type === "session.status" || event.type === "session.idle")
      .map((event) => (event.properties as { sessionID?: string } | undefined)?.sessionID),
  );
  return Object.keys(stored).filter(
    (sessionID) => running(stored[sessionID]) && !running(read[sessionID]) && !heard.has(sessionID),
  );
}

export type GlobalSync = ReturnType<typeof createGlobalSync>;

const GlobalSyncContext = createContext<GlobalSync>();

export function GlobalSyncProvider(props: ParentProps) {
  const sync = createGlobalSync();
  return (
    <GlobalSyncContext.Provider value={sync}>
      <Show when={sync.ready()}>{props.children}</Show>
    </GlobalSyncContext.Provider>
  );
}

export function useGlobalSync(): GlobalSync {
  const sync = useContext(GlobalSyncContext);
  if (!sync) throw new Error("useGlobalSync must be used within GlobalSyncProvider");
  return sync;
}
