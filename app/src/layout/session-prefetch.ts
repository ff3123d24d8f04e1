// Messages of the sessions next to the open one (or the first ones of a project) fetched ahead, so
// that switching to them shows their conversation at once. One request per folder at a time.
import { createEffect, on, untrack, type Accessor } from "solid-js";
import { reconcile } from "solid-js/store";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { byId } from "../context/global-sync/trim";
import type { MessageInfo, MessagePart } from "../context/global-sync/types";
import { useServer } from "../context/server/server";
import { messageEvents } from "../context/sync/sync";
import { retry } from "../sdk/retry";

export function createSessionPrefetch(options: {
  directory: Accessor<string | undefined>;
  sessionId: Accessor<string | undefined>;
  visibleList: Accessor<ReadonlyArray<{ id: string; directory?: string }>>;
}) {
  const { directory, visibleList } = options;
  const server = useServer();
  const globalSync = useGlobalSync();
  const globalSDK = useGlobalSDK();

  let generation = 0;
  const queues = new Map<string, { running: number; pending: string[]; inflight: Set<string>; recent: string[] }>();
  createEffect(
    on([directory, () => server.url], () => {
      generation += 1;
      for (const queue of queues.values()) queue.pending = [];
    }),
  );

  function prefetchSession(session: { id: string; directory?: string }, priority: "low" | "high" = "low") {
    const dir = session.directory;
    if (!dir) return;
    const [child] = globalSync.child(dir, { bootstrap: false });
    if (child.message[session.id]) return;
    let queue = queues.get(dir);
    if (!queue) queues.set(dir, (queue = { running: 0, pending: [], inflight: new Set(), recent: [] }));
    if (queue.inflight.has(session.id) || queue.pending.includes(session.id)) return;
    if (!queue.recent.includes(session.id) && queue.recent.length >= 10 && priority !== "high") return;
    queue.recent = [...queue.recent.filter((id) => id !== session.id), session.id].slice(-10);
    if (priority === "high") queue.pending.unshift(session.id);
    else queue.pending.push(session.id);
    queue.pending = queue.pending.slice(0, 6);
    pump(dir);
  }

  function pump(dir: string) {
    const queue = queues.get(dir);
    if (!queue || queue.running > 0) return;
    const id = queue.pending.shift();
    if (!id) return;
    queue.running += 1;
    queue.inflight.add(id);
    const started = generation;
    void globalSync
      .readSnapshot(
        dir,
        () => retry(() => globalSDK.client.session.messages({ directory: dir, sessionID: id, limit: 200 })),
        (result, missed) => {
          if (started !== generation) return;
          const [child, setChild] = globalSync.child(dir, { bootstrap: false });
          // Messages held by now came from the stream or the open page's own read, and may be newer
          // than this answer (a new session's first prompt, sent while its list was read): keep them.
          if (child.message[id] !== undefined) return;
          const items = ((result.data ?? []) as Array<{ info: MessageInfo; parts: MessagePart[] }>).filter(
            (item) => item?.info?.id,
          );
          setChild("message", id, reconcile(items.map((item) => item.info).sort(byId), { key: "id" }));
          for (const item of items)
            setChild(
              "part",
              item.info.id,
              reconcile((item.parts ?? []).filter((part) => part.id).sort(byId), { key: "id" }),
            );
          globalSync.replay(dir, missed, messageEvents);
        },
      )
      .catch(() => undefined)
      .finally(() => {
        queue.running -= 1;
        queue.inflight.delete(id);
        pump(dir);
      });
  }

  createEffect(() => {
    const list = visibleList();
    const id = options.sessionId();
    untrack(() => {
      if (!id) return list.slice(0, 2).forEach((session) => prefetchSession(session));
      const index = list.findIndex((session) => session.id === id);
      if (index < 0) return;
      if (list[index + 1]) prefetchSession(list[index + 1]);
      if (list[index - 1]) prefetchSession(list[index - 1]);
    });
  });

  return prefetchSession;
}
