// Moving between the user messages of a session: by key, by the address's "#message-" hash, by a
// message the sidebar hands over, and the scroll spy that tracks which message is in view.
import { createEffect, on, onCleanup, untrack, type Accessor } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import type { AutoScroll } from "@velmor/ui/src/auto-scroll";
import { pendingMessageKey } from "./pending-message";
import type { PageState, SessionModel } from "./session-model";

const messagePrefix = "message-";
const spyOffset = 100;

/** The message id of a "#message-<id>" hash, else nothing. */
export function messageIdFromHash(hash: string): string | undefined {
  const value = hash.startsWith("#") ? hash.slice(1) : hash;
  return value.startsWith(messagePrefix) && value.length > messagePrefix.length
    ? value.slice(messagePrefix.length)
    : undefined;
}

/** Reads a "<session>|<message>" hand-over for this session and consumes it; one for another session stays. */
export function takePendingMessage(
  storage: Pick<Storage, "getItem" | "removeItem">,
  sessionId: string,
): string | undefined {
  const value = storage.getItem(pendingMessageKey);
  if (!value) return undefined;
  const bar = value.indexOf("|");
  if (bar < 0) return undefined;
  const session = value.slice(0, bar);
  const message = value.slice(bar + 1);
  if (!session || !message || session !== sessionId) return undefined;
  storage.removeItem(pendingMessageKey);
  return message;
}

/** The index of the message `offset` steps from the active one, or nothing when out of range. */
export function offsetTarget(ids: readonly string[], activeId: string | undefined, offset: number): number | undefined {
  if (ids.length === 0) return undefined;
  const current = activeId ? ids.indexOf(activeId) : -1;
  const next = (current < 0 ? ids.length - 1 : current) + offset;
  return next < 0 || next >= ids.length ? undefined : next;
}

export function replaceHash(hash: string | undefined) {
  const base = location.href.split("#")[0];
  const next = hash ? `${base}#${hash}` : base;
  if (next !== location.href) history.replaceState(history.state, "", next);
}

export interface NavigationOptions {
  sessionId: Accessor<string | undefined>;
  model: SessionModel;
  state: PageState;
  setState: SetStoreFunction<PageState>;
  scroller: Accessor<HTMLElement | undefined>;
  autoScroll: AutoScroll;
  scheduleBackfill: () => void;
  desktop: Accessor<boolean>;
}

export function createMessageNavigation(options: NavigationOptions) {
  const { model, state, setState, autoScroll } = options;
  const frames = new Set<number>();
  let spyFrame: number | undefined;
  // The hash target that was already shown, so the scroll spy moving `messageId` does not pull the view back.
  let shownHashTarget: string | undefined;

  const nextFrame = (run: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.delete(id);
      run();
    });
    frames.add(id);
  };

  const elementOf = (messageId: string) => document.getElementById(messagePrefix + messageId);

  function scrollToElement(element: Element, behavior: ScrollBehavior) {
    const scroller = options.scroller();
    if (!scroller) return;
    const top = element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    scroller.scrollTo({ top, behavior });
  }

  function resume() {
    // The hash goes first: clearing `messageId` re-runs the target rule, which must not find it.
    replaceHash(undefined);
    setState("messageId", undefined);
    autoScroll.forceScrollToBottom();
  }

  function scrollToMessage(message: { id: string }, behavior: ScrollBehavior = "smooth") {
    // The hash this sets is ours, not a target still to be shown.
    shownHashTarget = message.id;
    setState("messageId", message.id);
    const index = model.visibleUserMessages().findIndex((item) => item.id === message.id);
    if (index >= 0 && index < model.turnStart()) {
      setState("turnStart", index);
      options.scheduleBackfill();
      nextFrame(() => {
        const element = elementOf(message.id);
        if (element) return scrollToElement(element, behavior);
        nextFrame(() => {
          const late = elementOf(message.id);
          if (late) scrollToElement(late, behavior);
        });
      });
    } else {
      const element = elementOf(message.id);
      if (element) scrollToElement(element, behavior);
      else
        nextFrame(() => {
          const late = elementOf(message.id);
          if (late) scrollToElement(late, behavior);
        });
    }
    replaceHash(messagePrefix + message.id);
  }

  function navigateByOffset(offset: number) {
    const list = model.visibleUserMessages();
    const index = offsetTarget(
      list.map((message) => message.id),
      model.activeMessage()?.id,
      offset,
    );
    if (index === undefined) return;
    if (index === list.length - 1) return resume();
    autoScroll.pause();
    scrollToMessage(list[index], "auto");
  }

  function applyHash(behavior: ScrollBehavior = "smooth") {
    const hash = location.hash.slice(1);
    if (!hash) return autoScroll.forceScrollToBottom();
    const messageId = messageIdFromHash(hash);
    if (messageId) {
      autoScroll.pause();
      const message = model.visibleUserMessages().find((item) => item.id === messageId);
      if (message) {
        shownHashTarget = messageId;
        scrollToMessage(message, behavior);
      }
      return;
    }
    const element = document.getElementById(hash);
    if (element) {
      autoScroll.pause();
      return scrollToElement(element, behavior);
    }
    autoScroll.forceScrollToBottom();
  }

  function spy() {
    spyFrame = undefined;
    const scroller = options.scroller();
    if (!scroller) return;
    const rect = scroller.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const y = Math.min(Math.max(rect.top + spyOffset, 0), window.innerHeight - 1);
    let found = messageAt(document.elementFromPoint?.(x, y) ?? null);
    if (!found) {
      const limit = scroller.scrollTop + spyOffset;
      for (const element of scroller.querySelectorAll<HTMLElement>("[data-message-id]")) {
        if (element.offsetTop > limit) break;
        found = element.dataset.messageId;
      }
    }
    if (found && found !== state.messageId) setState("messageId", found);
  }

  function scheduleSpy() {
    if (!options.desktop() || spyFrame !== undefined) return;
    spyFrame = requestAnimationFrame(spy);
  }

  // Following the bottom again means no message is singled out.
  createEffect(
    on(autoScroll.userScrolled, (scrolled, previous) => {
      if (scrolled || !previous) return;
      replaceHash(undefined);
      setState("messageId", undefined);
    }),
  );

  // A new prompt makes the newest message the active one.
  createEffect(
    on(
      () => model.lastUserMessage()?.id,
      (id, previous) => {
        if (id && previous && id > previous) setState("messageId", undefined);
      },
    ),
  );

  createEffect(
    on(options.sessionId, (id) => {
      shownHashTarget = undefined;
      if (!id) return;
      const pending = takePendingMessage(sessionStorage, id);
      if (pending) setState("pendingMessage", pending);
    }),
  );

  createEffect(
    on([options.sessionId, model.messagesLoaded], ([id, loaded]) => {
      if (id && loaded) nextFrame(() => applyHash("auto"));
    }),
  );

  createEffect(() => {
    if (!options.sessionId() || !model.messagesLoaded()) return;
    const onHashChange = () => {
      shownHashTarget = undefined;
      applyHash();
    };
    window.addEventListener("hashchange", onHashChange);
    onCleanup(() => window.removeEventListener("hashchange", onHashChange));
  });

  // Scroll to the handed-over message, or the one in the hash, once it is among the visible ones.
  createEffect(
    on(
      [
        options.sessionId,
        model.messagesLoaded,
        () => model.visibleUserMessages().length,
        () => model.turnStart(),
        () => state.pendingMessage,
        () => state.messageId,
      ],
      () => {
        const fromHash = messageIdFromHash(location.hash);
        const target = state.pendingMessage ?? (fromHash !== shownHashTarget ? fromHash : undefined);
        if (!target || target === model.activeMessage()?.id) return;
        const message = model.visibleUserMessages().find((item) => item.id === target);
        if (!message) return;
        if (state.pendingMessage === target) setState("pendingMessage", undefined);
        if (target === fromHash) shownHashTarget = target;
        autoScroll.pause();
        nextFrame(() => untrack(() => scrollToMessage(message, "auto")));
      },
    ),
  );

  onCleanup(() => {
    for (const id of frames) cancelAnimationFrame(id);
    if (spyFrame !== undefined) cancelAnimationFrame(spyFrame);
  });

  return { resume, scrollToMessage, navigateByOffset, applyHash, scheduleSpy };
}

function messageAt(start: Element | null): string | undefined {
  let node: Element | null = start;
  while (node) {
    const carrier = node.closest<HTMLElement>("[data-message-id]");
    if (carrier) return carrier.dataset.messageId;
    const root = node.getRootNode();
    node = root instanceof ShadowRoot ? root.host : null;
  }
  return undefined;
}
