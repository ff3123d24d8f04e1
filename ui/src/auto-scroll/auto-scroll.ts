import { createEffect, createSignal, on, onCleanup, type Accessor } from "solid-js";

export interface AutoScrollOptions {
  /** While true (and for a short settling time after), growing content keeps the view at the bottom. */
  working: Accessor<boolean>;
  /** Called when the view stops following because of the user. */
  onUserInteracted?: () => void;
  overflowAnchor?: "none" | "auto" | "dynamic";
  bottomThreshold?: number;
}

const settleMs = 300;
const markMs = 250;
const nearPx = 2;

export const canScroll = (element: HTMLElement) => element.scrollHeight - element.clientHeight > 1;
export const distanceFromBottom = (element: HTMLElement) =>
  element.scrollHeight - element.clientHeight - element.scrollTop;

/**
 * Keeps a scroll area at its bottom while content grows, until the user scrolls away. Our own
 * scrolls leave a short-lived mark, so the scroll events they cause are not taken for the user's.
 */
export function createAutoScroll(options: AutoScrollOptions) {
  const threshold = options.bottomThreshold ?? 10;
  const anchor = options.overflowAnchor ?? "dynamic";
  const [userScrolled, setUserScrolledSignal] = createSignal(false);
  let scroller: HTMLElement | undefined;
  let content: HTMLElement | undefined;
  let observer: ResizeObserver | undefined;
  let mark: { top: number; time: number } | undefined;
  let markTimer: ReturnType<typeof setTimeout> | undefined;
  let settledAt = 0;

  const active = () => options.working() || Date.now() < settledAt;

  function applyAnchor() {
    if (!scroller) return;
    const value = anchor === "dynamic" ? (userScrolled() ? "auto" : "none") : anchor;
    scroller.style.setProperty("overflow-anchor", value);
  }

  function setUserScrolled(value: boolean) {
    if (userScrolled() === value) return;
    setUserScrolledSignal(value);
    applyAnchor();
    if (value) options.onUserInteracted?.();
  }

  function jumpToBottom(element: HTMLElement) {
    mark = { top: Math.max(0, element.scrollHeight - element.clientHeight), time: Date.now() };
    if (markTimer !== undefined) clearTimeout(markTimer);
    markTimer = setTimeout(() => (mark = undefined), markMs);
    element.scrollTop = element.scrollHeight;
  }

  const isAutomatic = (element: HTMLElement) =>
    !!mark && Date.now() - mark.time < markMs && Math.abs(element.scrollTop - mark.top) <= nearPx;

  function scrollToBottom(force: boolean) {
    const element = scroller;
    if (!element) return;
    if (!force && (!active() || userScrolled())) return;
    if (force) setUserScrolled(false);
    if (distanceFromBottom(element) <= nearPx) return;
    jumpToBottom(element);
  }

  function stop() {
    const element = scroller;
    if (!element) return;
    setUserScrolled(canScroll(element));
  }

  function onWheel(event: WheelEvent) {
    if (event.deltaY >= 0) return;
    const nested = (event.target as Element | null)?.closest?.("[data-scrollable]");
    if (nested && nested !== scroller) return;
    stop();
  }

  function handleScroll() {
    const element = scroller;
    if (!element) return;
    if (!canScroll(element) || distanceFromBottom(element) < threshold) return setUserScrolled(false);
    if (!userScrolled() && isAutomatic(element)) return scrollToBottom(false);
    stop();
  }

  // Content that grows and a view that shrinks (a panel opened below it, a smaller window) both
  // move the bottom out of sight.
  function onResize() {
    const element = scroller;
    if (!element) return;
    if (!canScroll(element)) return setUserScrolled(false);
    if (active() && !userScrolled()) scrollToBottom(false);
  }

  createEffect(
    on(options.working, (working, previous) => {
      if (working) {
        if (!userScrolled()) scrollToBottom(true);
        return;
      }
      if (previous) settledAt = Date.now() + settleMs;
    }),
  );

  function observe() {
    observer?.disconnect();
    if (typeof ResizeObserver === "undefined") return;
    observer ??= new ResizeObserver(onResize);
    if (scroller) observer.observe(scroller);
    if (content) observer.observe(content);
  }

  onCleanup(() => {
    scroller?.removeEventListener("wheel", onWheel);
    observer?.disconnect();
    if (markTimer !== undefined) clearTimeout(markTimer);
  });

  return {
    scrollRef(element: HTMLElement | undefined) {
      if (scroller === element) return;
      scroller?.removeEventListener("wheel", onWheel);
      scroller = element;
      observe();
      if (!element) return;
      element.addEventListener("wheel", onWheel, { passive: true });
      applyAnchor();
    },
    contentRef(element: HTMLElement | undefined) {
      content = element;
      observe();
    },
    handleScroll,
    handleInteraction() {
      if (active()) stop();
    },
    pause: stop,
    resume() {
      setUserScrolled(false);
      scrollToBottom(true);
    },
    scrollToBottom: () => scrollToBottom(false),
    forceScrollToBottom: () => scrollToBottom(true),
    userScrolled,
  };
}

export type AutoScroll = ReturnType<typeof createAutoScroll>;
