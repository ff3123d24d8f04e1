// Keeps the message centre's unread count fresh: at start, every 300 s while the page is visible,
// and whenever it becomes visible again.
import { onCleanup } from "solid-js";

export const unreadPollMs = 300_000;

export function createUnreadPoll(options: { fetchCount: () => Promise<number>; setCount: (count: number) => void }) {
  let timer: ReturnType<typeof setInterval> | undefined;
  let latest = 0;

  async function poll() {
    const request = ++latest;
    const count = await options.fetchCount().catch(() => 0);
    // An older answer that arrives late does not overwrite a newer one.
    if (request === latest) options.setCount(count);
  }

  const start = () => {
    if (timer === undefined) timer = setInterval(() => void poll(), unreadPollMs);
  };
  const stop = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  const onVisibility = () => {
    if (document.visibilityState === "visible") {
      void poll();
      start();
    } else {
      stop();
    }
  };

  void poll();
  if (document.visibilityState !== "hidden") start();
  document.addEventListener("visibilitychange", onVisibility);
  onCleanup(() => {
    stop();
    document.removeEventListener("visibilitychange", onVisibility);
  });
  return { poll };
}
