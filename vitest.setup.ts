// Waits in tests wait for a condition; their limits catch hangs only. The libraries' own defaults
// (one second) are shorter than a step can take when the suite runs beside the native and
// end-to-end tests on a loaded machine.
import { configure } from "@solidjs/testing-library";
import { vi } from "vitest";

const waitLimit = { timeout: 30_000, interval: 20 };

configure({ asyncUtilTimeout: waitLimit.timeout });

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === "number" ? options : { ...waitLimit, ...options })) as typeof vi.waitFor;
