import { batch } from "solid-js";
import { produce, reconcile, unwrap, type SetStoreFunction } from "solid-js/store";
import { Binary } from "../../sdk/binary";
import type { ServerEvent } from "../global-sdk/event-queue";
import { trimSessions } from "./trim";
import type {
  DiffEntry,
  DirectoryState,
  GlobalSyncState,
  MessagePart,
  PermissionRequest,
  ProjectInfo,
  QuestionRequest,
  SessionInfo,
} from "./types";

const idOf = (item: { id: string }) => item.id;

export interface DirectoryHooks {
  /** Queues the directory for a fresh bootstrap. */
  push(directory: string): void;
  writeVcsCache(directory: string, value: { branch?: string }): void;
  refreshLsp(directory: string): void;
  now?: () => number;
}

export interface GlobalHooks {
  refresh(): void;
}

/** Replaces a record in a sorted list or inserts it at its place; the list stays the same array. */
function upsertSorted<T extends { id: string }>(
  list: T[] | undefined,
  item: T,
): { list: T[]; replacedAt?: number; insertedAt?: number } {
  if (!list) return { list: [item], insertedAt: 0 };
  const result = Binary.search(list, item.id, idOf);
  return result.found ? { list, replacedAt: result.index } : { list, insertedAt: result.index };
}

/** What a diff entry's counts say of the file: lines added (1), removed (2), or both. */
const changeShape = (entry: DiffEntry) => ((entry.additions ?? 0) > 0 ? 1 : 0) | ((entry.deletions ?? 0) > 0 ? 2 : 0);

/**
 * Puts a session's new diff over the stored one, entries matched by file and updated in place, except
 * an entry whose counts now say another kind of change (added, removed, both): it comes in as a new
 * record, so that views following the list and not each entry's counts (the file tree's letters, over
 * up to 100,000 entries) see it change. Only a list of the same files in the same order needs this:
 * any other changes the list itself.
 */
function setSessionDiff(
  sessionID: string,
  diff: DiffEntry[],
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
) {
  const stored = state.session_diff[sessionID];
  if (stored && stored.length === diff.length) {
    const previous = unwrap(stored);
    const renewed: number[] = [];
    for (let index = 0; index < diff.length; index++) {
      if (previous[index].file !== diff[index].file) {
        renewed.length = 0;
        break;
      }
      if (changeShape(previous[index]) !== changeShape(diff[index])) renewed.push(index);
    }
    if (renewed.length > 0)
      setState(
        "session_diff",
        sessionID,
        produce((list) => {
          for (const index of renewed) list[index] = diff[index];
        }),
      );
  }
  setState("session_diff", sessionID, reconcile(diff, { key: "file" }));
}

/**
 * The delta form of "message.part.updated": `part` without its growing text field, `field` names
 * that field, `delta` is the text added at `offset` (the field's length before it). A delta the
 * part already holds (it was loaded later than the delta was sent) is skipped; one that would
 * leave a gap is dropped until the next whole part arrives.
 */
function applyPartDelta(
  properties: Record<string, any>,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
) {
  const stub = properties.part as MessagePart;
  const field = properties.field as string;
  const delta = properties.delta as string;
  const offset = typeof properties.offset === "number" ? properties.offset : 0;
  const current = state.part[stub.messageID];
  const result = current ? Binary.search(current, stub.id, idOf) : { found: false, index: 0 };
  const existing = result.found ? (current![result.index] as Record<string, any>) : undefined;
  const text = typeof existing?.[field] === "string" ? (existing[field] as string) : "";
  if (!existing && offset > 0) return;
  if (text.length < offset) return;
  const next = text.length >= offset + delta.length ? text : text.slice(0, offset) + delta;
  const merged = { ...stub, [field]: next } as MessagePart;
  if (!current) return setState("part", stub.messageID, [merged]);
  if (result.found) return setState("part", stub.messageID, result.index, reconcile(merged));
  return setState(
    "part",
    stub.messageID,
    produce((parts) => void parts.splice(result.index, 0, merged)),
  );
}

export function applyGlobalEvent(
  event: ServerEvent,
  state: GlobalSyncState,
  setState: SetStoreFunction<GlobalSyncState>,
  hooks: GlobalHooks,
) {
  if (event.type === "global.disposed") return hooks.refresh();
  if (event.type !== "project.updated") return;
  const project = event.properties as ProjectInfo;
  if (!project?.id) return;
  const result = Binary.search(state.project, project.id, idOf);
  if (result.found) setState("project", result.index, reconcile(project));
  else
    setState(
      "project",
      produce((list) => void list.splice(result.index, 0, project)),
    );
}

/** Where a pending request goes in its session's sorted list: a new list, its current index, or an insertion point. */
function requestPlace(current: Array<{ id: string }> | undefined, id: string): { index?: number; insertAt?: number } {
  if (!current) return {};
  const result = Binary.search(current, id, idOf);
  return result.found ? { index: result.index } : { insertAt: result.index };
}

function setSortedPermission(
  request: PermissionRequest,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
) {
  if (!request?.id || !request.sessionID) return;
  const { index, insertAt } = requestPlace(state.permission[request.sessionID], request.id);
  if (index !== undefined) setState("permission", request.sessionID, index, reconcile(request));
  else if (insertAt !== undefined)
    setState(
      "permission",
      request.sessionID,
      produce((list) => void list.splice(insertAt, 0, request)),
    );
  else setState("permission", request.sessionID, [request]);
}

function setSortedQuestion(
  request: QuestionRequest,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
) {
  if (!request?.id || !request.sessionID) return;
  const { index, insertAt } = requestPlace(state.question[request.sessionID], request.id);
  if (index !== undefined) setState("question", request.sessionID, index, reconcile(request));
  else if (insertAt !== undefined)
    setState(
      "question",
      request.sessionID,
      produce((list) => void list.splice(insertAt, 0, request)),
    );
  else setState("question", request.sessionID, [request]);
}

function removeRequest(
  key: "permission" | "question",
  sessionID: string,
  requestID: string,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
) {
  const current = state[key][sessionID];
  if (!current) return;
  const result = Binary.search(current, requestID, idOf);
  if (result.found)
    setState(
      key,
      sessionID,
      produce((list) => void list.splice(result.index, 1)),
    );
}

/** Drops every cached record of a session that is gone, in one change. */
export function cleanupSessionCaches(
  sessionID: string,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
) {
  const maps = ["message", "session_diff", "todo", "permission", "question", "session_status"] as const;
  if (!maps.some((key) => state[key][sessionID] !== undefined)) return;
  setState(
    produce((draft) => {
      for (const message of draft.message[sessionID] ?? []) delete draft.part[message.id];
      for (const key of maps) delete draft[key][sessionID];
    }),
  );
}

function sessionRemoved(info: SessionInfo, state: DirectoryState, setState: SetStoreFunction<DirectoryState>) {
  const result = Binary.search(state.session, info.id, idOf);
  batch(() => {
    if (result.found)
      setState(
        "session",
        produce((list) => void list.splice(result.index, 1)),
      );
    cleanupSessionCaches(info.id, state, setState);
    if (!info.parentID) setState("sessionTotal", (total) => Math.max(0, total - 1));
  });
}

function sessionUpserted(
  info: SessionInfo,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
  hooks: DirectoryHooks,
  created: boolean,
) {
  const result = Binary.search(state.session, info.id, idOf);
  if (result.found) return setState("session", result.index, reconcile(info));
  const inserted = [...state.session];
  inserted.splice(result.index, 0, info);
  const trimmed = trimSessions(inserted, { limit: state.limit, permission: state.permission, now: hooks.now?.() });
  batch(() => {
    setState("session", reconcile(trimmed, { key: "id" }));
    if (created && !info.parentID) setState("sessionTotal", (total) => total + 1);
  });
}

export function applyDirectoryEvent(
  directory: string,
  event: ServerEvent,
  state: DirectoryState,
  setState: SetStoreFunction<DirectoryState>,
  hooks: DirectoryHooks,
) {
  const properties = event.properties ?? {};
  switch (event.type) {
    case "server.instance.disposed":
      return hooks.push(directory);
    case "session.created":
      if (properties.info?.id) sessionUpserted(properties.info, state, setState, hooks, true);
      return;
    case "session.updated": {
      const info = properties.info as SessionInfo | undefined;
      if (!info?.id) return;
      if (info.time?.archived) return sessionRemoved(info, state, setState);
      return sessionUpserted(info, state, setState, hooks, false);
    }
    case "session.deleted":
      if (properties.info?.id) sessionRemoved(properties.info, state, setState);
      return;
    case "session.diff":
      if (properties.sessionID) setSessionDiff(properties.sessionID, properties.diff ?? [], state, setState);
      return;
    case "todo.updated":
      if (properties.sessionID)
        setState("todo", properties.sessionID, reconcile(properties.todos ?? [], { key: "id" }));
      return;
    case "session.status":
      if (properties.sessionID) setState("session_status", properties.sessionID, reconcile(properties.status));
      return;
    case "message.updated": {
      const info = properties.info;
      if (!info?.id || !info.sessionID) return;
      const { list, replacedAt, insertedAt } = upsertSorted(state.message[info.sessionID], info);
      if (!state.message[info.sessionID]) return setState("message", info.sessionID, list);
      if (replacedAt !== undefined) return setState("message", info.sessionID, replacedAt, reconcile(info));
      return setState(
        "message",
        info.sessionID,
        produce((messages) => void messages.splice(insertedAt as number, 0, info)),
      );
    }
    case "message.removed": {
      const { sessionID, messageID } = properties;
      if (!sessionID || !messageID) return;
      setState(
        produce((draft) => {
          const messages = draft.message[sessionID];
          if (messages) {
            const result = Binary.search(messages, messageID, idOf);
            if (result.found) messages.splice(result.index, 1);
          }
          delete draft.part[messageID];
        }),
      );
      return;
    }
    case "message.part.updated": {
      const part = properties.part as MessagePart | undefined;
      if (!part?.id || !part.messageID) return;
      if (typeof properties.field === "string" && typeof properties.delta === "string")
        return applyPartDelta(properties, state, setState);
      const current = state.part[part.messageID];
      if (!current) return setState("part", part.messageID, [part]);
      const result = Binary.search(current, part.id, idOf);
      if (result.found) return setState("part", part.messageID, result.index, reconcile(part));
      return setState(
        "part",
        part.messageID,
        produce((parts) => void parts.splice(result.index, 0, part)),
      );
    }
    case "message.part.removed": {
      const { messageID, partID } = properties;
      const current = messageID ? state.part[messageID] : undefined;
      if (!current) return;
      const result = Binary.search(current, partID, idOf);
      if (!result.found) return;
      setState(
        produce((draft) => {
          const parts = draft.part[messageID];
          parts.splice(result.index, 1);
          if (parts.length === 0) delete draft.part[messageID];
        }),
      );
      return;
    }
    case "vcs.branch.updated": {
      const value = { branch: properties.branch };
      setState("vcs", value);
      hooks.writeVcsCache(directory, value);
      return;
    }
    case "permission.asked":
      return setSortedPermission(properties as PermissionRequest, state, setState);
    case "permission.replied":
      return removeRequest("permission", properties.sessionID, properties.requestID, state, setState);
    case "question.asked":
      return setSortedQuestion(properties as QuestionRequest, state, setState);
    case "question.replied":
    case "question.rejected":
      return removeRequest("question", properties.sessionID, properties.requestID, state, setState);
    case "lsp.updated":
      return hooks.refreshLsp(directory);
  }
}
