// The one place the page reads the shell's page API, so tests can put a fake in its place.
import type { FrameworkPageApi } from "../../framework/page/framework-api";

export type { FrameworkPageApi };

export function framework(): FrameworkPageApi {
  const api = window.__FRAMEWORK__;
  if (!api) throw new Error("The desktop shell's page interface is not available");
  return api;
}

/** A facility the shell may leave out, read at once; throws when it is missing. */
export function facilityNow<K extends keyof FrameworkPageApi>(name: K): NonNullable<FrameworkPageApi[K]> {
  const member = framework()[name];
  if (!member) throw new Error(`The desktop facility "${String(name)}" is not available`);
  return member as NonNullable<FrameworkPageApi[K]>;
}

/** A facility the shell may leave out; the failure is a rejected promise, never a throw at the call. */
export async function facility<K extends keyof FrameworkPageApi>(name: K): Promise<NonNullable<FrameworkPageApi[K]>> {
  return facilityNow(name);
}
