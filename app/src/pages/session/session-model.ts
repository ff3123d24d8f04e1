// The page's own state and the values it derives from the folder's store. Lists keep their previous
// value while their elements are the same, so unrelated store updates do not re-render the turns.
import { createMemo, type Accessor } from "solid-js";
import { createStore, unwrap } from "solid-js/store";
import type { MessageInfo, PermissionRequest, SessionStatus } from "../../context/global-sync/types";
import { useSync } from "../../context/sync/sync";

export interface PageState {
  responding: boolean;
  pendingMessage: string | undefined;
  autoCreated: boolean;
  activeDraggable: string | undefined;
  activeTerminalDraggable: string | undefined;
  expanded: Record<string, boolean>;
  messageId: string | undefined;
  /** The first rendered turn of session `turnSession`; another session shows its newest turns. */
  turnStart: number;
  turnSession: string | undefined;
  mobileTab: "session" | "changes";
  promptHeight: number;
}

export type UserMessage = Extract<MessageInfo, { role: "user" }>;

export const turnWindow = 20;
/**
 * The turns a session shown anew draws before its first frame: its newest ones, which fill the list
 * in most sessions. The page draws the rest of the window at once when they do not fill it, and else
 * once the frame is drawn, so a switch between two sessions builds three turns before the frame
 * instead of every turn of the window.
 */
export const firstTurns = 3;
const idle: SessionStatus = { type: "idle" };
const none: never[] = [];

export function same<T>(a: readonly T[] | undefined, b: readonly T[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) if (a[index] !== b[index]) return false;
  return true;
}

/** The user messages before a revert point (all of them without one). */
export function visibleBefore<T extends { id: string }>(
  messages: readonly T[],
  revert: string | undefined,
): readonly T[] {
  if (!revert) return messages;
  const cut = messages.findIndex((message) => message.id >= revert);
  return cut < 0 ? messages : messages.slice(0, cut);
}

/** The turns from `start` on: all of them when start <= 0, none past the end. */
export function windowFrom<T>(list: readonly T[], start: number): readonly T[] {
  return start <= 0 ? list : list.slice(start);
}

/**
 * Where a window that began at `start` in `previous` begins in `list`: at the same turn when older
 * turns came in before it, else unchanged. A window from the first turn stays there.
 */
export function keptStart(previous: readonly { id: string }[], list: readonly { id: string }[], start: number): number {
  const first = previous[start];
  if (start <= 0 || !first || list[start]?.id === first.id) return start;
  const index = list.findIndex((message) => message.id === first.id);
  return index > start ? index : start;
}

export function createPageState() {
  return createStore<PageState>({
    responding: false,
    pendingMessage: undefined,
    autoCreated: false,
    activeDraggable: undefined,
    activeTerminalDraggable: undefined,
    expanded: {},
    messageId: undefined,
    turnStart: 0,
    turnSession: undefined,
    mobileTab: "session",
    promptHeight: 0,
  });
}

export function createSessionModel(sessionId: Accessor<string | undefined>, state: PageState) {
  const sync = useSync();

  const session = createMemo(() => {
    const id = sessionId();
    return id ? sync.session.get(id) : undefined;
  });
  const status = createMemo(() => {
    const id = sessionId();
    return (id && sync.data.session_status[id]) || idle;
  });
  const working = createMemo(() => status().type !== "idle");
  const messagesLoaded = createMemo(() => {
    const id = sessionId();
    return !id || sync.data.message[id] !== undefined;
  });
  const messages = createMemo((): readonly MessageInfo[] => {
    const id = sessionId();
    return (id && sync.data.message[id]) || none;
  });
  // Messages are updated in place and only insertions and removals change the list, so the length and
  // the ends are tracked instead of every element: a 10,000-message session would otherwise subscribe
  // to 20,000 store signals on open.
  const userMessages = createMemo(
    () => {
      const list = messages();
      const length = list.length;
      void list[0]?.id;
      void list[length - 1]?.id;
      return unwrap(list).filter((message): message is UserMessage => message.role === "user");
    },
    none,
    { equals: same },
  );
  const revertId = createMemo(() => session()?.revert?.messageID);
  const visibleUserMessages = createMemo(() => visibleBefore(userMessages(), revertId()), none, { equals: same });
  const lastUserMessage = createMemo(() => visibleUserMessages().at(-1));
  const activeMessage = createMemo(() => {
    const list = visibleUserMessages();
    const id = state.messageId;
    return (id && list.find((message) => message.id === id)) || list.at(-1);
  });
  // The window belongs to the session it was set for. Until the page sets it for the session shown
  // (its messages just arrived, or another session was shown a moment ago) the newest turns are
  // rendered, so a long session never renders every turn it holds before being cut to the window.
  //
  // Older turns read in before the window's first turn (the session was read ahead with fewer
  // messages than the page reads) keep that turn first here, in the same update, as the page's
  // correction of the window does after it: the list never renders the wider window in between
  // (a hundred turns built, their Markdown sent for conversion, and dropped again).
  let windowed: { session: string; list: readonly UserMessage[]; asked: number; start: number } | undefined;
  const turnStart = createMemo(() => {
    const id = sessionId();
    const list = visibleUserMessages();
    if (state.turnSession === undefined || state.turnSession !== id) {
      windowed = undefined;
      return Math.max(0, list.length - firstTurns);
    }
    const asked = state.turnStart;
    const start =
      windowed && windowed.session === id && windowed.asked === asked && windowed.list !== list
        ? keptStart(windowed.list, list, windowed.start)
        : asked;
    windowed = { session: id, list, asked, start };
    return start;
  });
  const renderedTurns = createMemo(() => windowFrom(visibleUserMessages(), turnStart()), none, { equals: same });
  const diffs = createMemo(() => {
    const id = sessionId();
    return (id && sync.data.session_diff[id]) || none;
  });
  const changeCount = createMemo(() => Math.max(session()?.summary?.files ?? 0, diffs().length));
  const dockedPermission = createMemo((): PermissionRequest | undefined => {
    const id = sessionId();
    const first = id ? sync.data.permission[id]?.[0] : undefined;
    return first && !first.tool ? first : undefined;
  });

  return {
    session,
    status,
    working,
    messagesLoaded,
    messages,
    userMessages,
    revertId,
    visibleUserMessages,
    lastUserMessage,
    activeMessage,
    turnStart,
    renderedTurns,
    diffs,
    changeCount,
    hasChanges: () => changeCount() > 0,
    dockedPermission,
  };
}

export type SessionModel = ReturnType<typeof createSessionModel>;
