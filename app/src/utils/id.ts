import { z } from "zod";

// Identifiers of the records the page and the agent server exchange: a kind prefix, "_", twelve hex
// digits of time and counter, and fourteen random base-62 characters. Ascending ones sort by creation,
// which the stores and the revert rules rely on, so the server makes its identifiers the same way.

const prefixes = {
  session: "ses",
  message: "msg",
  permission: "per",
  user: "usr",
  part: "prt",
  pty: "pty",
} as const;

export type IdentifierKind = keyof typeof prefixes;

const alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const randomLength = 14;
const timeMask = (1n << 48n) - 1n;

// One generator per page script, shared by every kind and both directions.
const state = { lastMillisecond: 0, counter: 0 };

export function prefixOf(kind: IdentifierKind): string {
  return prefixes[kind];
}

export function getRandomBytes(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  const source = globalThis.crypto;
  if (source && typeof source.getRandomValues === "function") {
    source.getRandomValues(bytes);
    return bytes;
  }
  for (let index = 0; index < length; index++) bytes[index] = Math.floor(Math.random() * 256);
  return bytes;
}

export function randomBase62(length: number): string {
  let text = "";
  for (const byte of getRandomBytes(length)) text += alphabet[byte % 62];
  return text;
}

// The six low bytes of the value, most significant first, two digits each.
export function bytesToHex(value: bigint): string {
  return (value & timeMask).toString(16).padStart(12, "0");
}

export function timeDigits(millisecond: number, counter: number, descending: boolean): string {
  const value = BigInt(millisecond) * 4096n + BigInt(counter);
  return bytesToHex(descending ? ~value : value);
}

function create(kind: IdentifierKind, descending: boolean, now = Date.now()): string {
  // A clock that went back still restarts the counter: only a different millisecond counts.
  if (now !== state.lastMillisecond) {
    state.lastMillisecond = now;
    state.counter = 0;
  }
  state.counter += 1;
  return prefixes[kind] + "_" + timeDigits(now, state.counter, descending) + randomBase62(randomLength);
}

export function generateID(kind: IdentifierKind, descending: boolean, given?: string): string {
  if (!given) return create(kind, descending);
  const prefix = prefixes[kind];
  if (!given.startsWith(prefix)) throw new Error(`ID ${given} does not start with ${prefix}`);
  return given;
}

export const Identifier = {
  ascending: (kind: IdentifierKind, given?: string) => generateID(kind, false, given),
  descending: (kind: IdentifierKind, given?: string) => generateID(kind, true, given),
  schema: (kind: IdentifierKind) => z.string().startsWith(prefixes[kind]),
  prefix: prefixOf,
};

export const IdGenerator = Identifier;

// Exposed for tests: makes an identifier as if the clock read `now`.
export function createAt(kind: IdentifierKind, descending: boolean, now: number): string {
  return create(kind, descending, now);
}
