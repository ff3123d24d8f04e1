// Waits in tests wait for a condition; their limits catch hangs only. The libraries' own defaults
// (one second) are shorter than a step can take when the suite runs beside the native and
// end-to-end tests on a loaded machine.
import { configure } from "@solidjs/testing-library";
import { afterAll, vi } from "vitest";

const waitLimit = { timeout: 30_000, interval: 20 };

configure({ asyncUtilTimeout: waitLimit.timeout });

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === "number" ? options : { ...waitLimit, ...options })) as typeof vi.waitFor;

// A timer a component leaves behind (a tooltip's skip or cool-down delay) would fire after the
// file's window is gone and fail the run on a slow machine. Those still pending when a file's tests
// have ended are cleared, as closing a real window would.
const pendingTimers = new Set<ReturnType<typeof setTimeout>>();
const nativeSetTimeout = globalThis.setTimeout;
const nativeClearTimeout = globalThis.clearTimeout;
globalThis.setTimeout = ((handler: TimerHandler, delay?: number, ...args: unknown[]) => {
  const id = nativeSetTimeout(
    (...values: unknown[]) => {
      pendingTimers.delete(id);
      if (typeof handler === "function") handler(...values);
    },
    delay,
    ...args,
  );
  pendingTimers.add(id);
  return id;
}) as typeof setTimeout;
globalThis.clearTimeout = ((id?: ReturnType<typeof setTimeout>) => {
  if (id !== undefined) pendingTimers.delete(id);
  nativeClearTimeout(id);
}) as typeof clearTimeout;
afterAll(() => {
  for (const id of pendingTimers) nativeClearTimeout(id);
  pendingTimers.clear();
});
