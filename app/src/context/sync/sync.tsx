import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { createMemo, onCleanup } from "solid-js";
import { createStore, produce, reconcile } from "solid-js/store";
import { Binary } from "../../sdk/binary";
import { retry } from "../../sdk/retry";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { useGlobalSync } from "../global-sync/global-sync";
import { byId } from "../global-sync/trim";
import type { MessageInfo, MessagePart, SessionInfo } from "../global-sync/types";
import { useSDK } from "../sdk/sdk";

export const messagePage = 400;

/** The events that change a session's messages and parts, applied again over a snapshot of them. */
export const messageEvents: ReadonlySet<string> = new Set([
  "message.updated",
  "message.removed",
  "message.part.updated",
  "message.part.removed",
]);

/** 400 for up to 400 messages held, else the count rounded up to a multiple of 400. */
export function limitFor(count: number): number {
  return count <= messagePage ? messagePage : Math.ceil(count / messagePage) * messagePage;
}

interface Paging {
  limit?: number;
  complete: boolean;
  loading: boolean;
}

export const { provider: SyncProvider, use: useSync } = createSimpleContext({
  name: "Sync",
  init: () => {
    const globalSync = useGlobalSync();
    const globalSDK = useGlobalSDK();
    const sdk = useSDK();
    const pair = createMemo(() => globalSync.child(sdk.directory));
    const data = () => pair()[0];
    const set = (...args: unknown[]) => (pair()[1] as (...a: unknown[]) => void)(...args);
    // A store, so that the page follows "more messages" and "loading" as they change.
    const [paging, setPaging] = createStore<Record<string, Paging>>({});
    const syncs = new Map<string, Promise<void>>();
    const diffs = new Map<string, Promise<void>>();
    const keyFor = (sessionID: string) => `${sdk.directory}\n${sessionID}`;
    const scope = (sessionID: string): Paging => paging[keyFor(sessionID)] ?? { complete: false, loading: false };
    // Sessions whose messages this context holds, the one synced last at the end.
    const loaded = new Map<string, string>();
    // Sessions to read once more when the read in flight ends: it may have been answered before a gap.
    const again = new Set<string>();

    async function loadMessages(sessionID: string, limit: number) {
      const key = keyFor(sessionID);
      if (paging[key]?.loading) {
        if (loaded.has(key)) again.add(key);
        return;
      }
      setPaging(key, (entry) => ({ complete: entry?.complete ?? false, limit: entry?.limit, loading: true }));
      const [, setState] = pair();
      const directory = sdk.directory;
      try {
        await globalSync.readSnapshot(
          directory,
          () => retry(() => sdk.client.session.messages({ sessionID, limit })),
          (result, missed) => {
            const items = ((result.data ?? []) as Array<{ info: MessageInfo; parts: MessagePart[] }>).filter(
              (item) => item?.info?.id,
            );
            setState("message", sessionID, reconcile(items.map((item) => item.info).sort(byId), { key: "id" }));
            for (const item of items) {
              setState(
                "part",
                item.info.id,
                reconcile((item.parts ?? []).filter((part) => part?.id).sort(byId), { key: "id" }),
              );
            }
            // A message or part the server reported while the page was read may be missing from it.
            globalSync.replay(directory, missed, messageEvents);
            setPaging(key, { limit, complete: items.length < limit });
            loaded.delete(key);
            loaded.set(key, sessionID);
          },
        );
      } finally {
        setPaging(key, "loading", false);
        if (again.delete(key)) void loadMessages(sessionID, scope(sessionID).limit ?? limit).catch(() => undefined);
      }
    }

    // The stream delivers only what happens after it stands ("server.connected" opens each
    // connection). Events sent while it was down are lost for good (a restarted engine, a page that
    // fell behind the engine's event log), and a read answered before the first connection stood may
    // miss a turn that was taken in between. So whenever a connection stands, the messages this
    // context holds or is reading are read again: the session synced last first, one at a time.
    // On a first connection after no read, nothing is read.
    function readAgain() {
      for (const [key, entry] of Object.entries(paging)) if (entry.loading) again.add(key);
      void (async () => {
        for (const [key, sessionID] of [...loaded].reverse()) {
          if (!loaded.has(key) || again.has(key)) continue;
          // A session removed meanwhile (deleted, archived) took its messages with it.
          if (data().message[sessionID] === undefined) {
            loaded.delete(key);
            continue;
          }
          await loadMessages(sessionID, scope(sessionID).limit ?? messagePage).catch(() => undefined);
        }
      })();
    }
    const unlisten = globalSDK.event.listen(({ details }) => {
      if (details?.type === "server.connected") readAgain();
    });
    onCleanup(unlisten);

    return {
      get data() {
        return data();
      },
      set: set as ReturnType<typeof globalSync.child>[1],
      status: () => data().status,
      ready: () => data().status !== "loading",
      directory: () => data().path.directory,
      project: () => globalSync.data.project.find((project) => project.id === data().project),
      absolute: (path: string) => `${data().path.directory}/${path}`.replace("//", "/"),
      session: {
        get: (sessionID: string): SessionInfo | undefined => {
          const list = data().session;
          const result = Binary.search(list, sessionID, (session) => session.id);
          return result.found ? list[result.index] : undefined;
        },
        sync(sessionID: string): Promise<void> {
          const state = data();
          const entry = scope(sessionID);
          const listed = Binary.search(state.session, sessionID, (session) => session.id).found;
          const held = state.message[sessionID];
          const key = keyFor(sessionID);
          if (loaded.has(key)) {
            loaded.delete(key);
            loaded.set(key, sessionID);
          }
          if (listed && held && entry.limit !== undefined) return Promise.resolve();
          const running = syncs.get(key);
          if (running) return running;
          const [, setState] = pair();
          const work: Promise<unknown>[] = [];
          if (!listed) {
            work.push(
              globalSync.readSnapshot(
                sdk.directory,
                () => retry(() => sdk.client.session.get({ sessionID })),
                (result, missed) => {
                  const info = result.data as SessionInfo;
                  if (!info?.id) return;
                  // A session the stream brought meanwhile is as new as the answer or newer, and one
                  // it removed meanwhile stays removed.
                  const gone = missed.some(
                    (event) => event.type === "session.deleted" && event.properties?.info?.id === info.id,
                  );
                  const search = Binary.search(data().session, info.id, (session) => session.id);
                  if (gone || search.found) return;
                  setState(
                    "session",
                    produce((list) => void list.splice(search.index, 0, info)),
                  );
                },
              ),
            );
          }
          if (!(held && entry.limit !== undefined))
            work.push(loadMessages(sessionID, entry.limit ?? limitFor(held?.length ?? 0)));
          const run = Promise.all(work)
            .then(() => undefined)
            .finally(() => syncs.delete(key));
          syncs.set(key, run);
          return run;
        },
        diff(sessionID: string): Promise<void> {
          if (data().session_diff[sessionID] !== undefined) return Promise.resolve();
          const key = keyFor(sessionID);
          const running = diffs.get(key);
          if (running) return running;
          const [, setState] = pair();
          const run = retry(() => sdk.client.session.diff({ sessionID }))
            .then((result) => {
              // A change the stream brought while this was read replaced the whole list and is newer.
              if (data().session_diff[sessionID] === undefined)
                setState("session_diff", sessionID, reconcile(result.data ?? [], { key: "file" }));
            })
            .finally(() => diffs.delete(key));
          diffs.set(key, run);
          return run;
        },
        history: {
          more: (sessionID: string) => {
            const entry = scope(sessionID);
            return !!data().message[sessionID] && entry.limit !== undefined && !entry.complete;
          },
          loading: (sessionID: string) => scope(sessionID).loading,
          async loadMore(sessionID: string, count = messagePage) {
            const entry = scope(sessionID);
            if (entry.loading || entry.complete) return;
            await loadMessages(sessionID, (entry.limit ?? messagePage) + count);
          },
        },
      },
    };
  },
});
