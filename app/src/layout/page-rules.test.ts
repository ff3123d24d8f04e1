import { describe, expect, it } from "vitest";
import {
  addConfirmed,
  maintainOrder,
  offsetIndex,
  readConfirmed,
  sortSessions,
  unseenIndex,
  visibleSessions,
  workspaceIds,
  workspaceKey,
} from "./page-rules";

const now = 1_000_000;
const session = (id: string, ageMs: number, extra: Record<string, unknown> = {}) => ({
  id,
  directory: "/p",
  time: { created: now - ageMs - 1, updated: now - ageMs },
  ...extra,
});

describe("session order", () => {
  it("keeps recent sessions by id and puts older ones after them, newest first", () => {
    const list = [session("b", 10_000), session("c", 300_000), session("a", 20_000), session("d", 120_000)];
    expect(list.sort(sortSessions(now)).map((item) => item.id)).toEqual(["a", "b", "d", "c"]);
  });

  it("lists only root sessions of the folder that are not archived", () => {
    const list = [
      session("a", 1),
      session("child", 1, { parentID: "a" }),
      session("old", 1, { time: { created: 1, archived: 5 } }),
      session("other", 1, { directory: "/q" }),
    ];
    expect(visibleSessions(list, "/p", now).map((item) => item.id)).toEqual(["a"]);
  });
});

describe("workspace order", () => {
  it.each([
    ["no stored order", undefined, ["/r", "/s1", "/s2"]],
    ["new ones after the root, known ones kept", ["/r", "/s2", "/gone"], ["/r", "/s1", "/s2"]],
  ])("maintains with %s", (_name, stored, expected) => {
    expect(maintainOrder("/r", ["/s1", "/s2"], stored)).toEqual(expected);
  });

  it.each([
    ["a pending new workspace follows the root", true, ["/r", "/new", "/s2", "/s1"]],
    ["a settled one goes last", false, ["/r", "/s2", "/s1", "/new"]],
  ])("%s", (_name, pending, expected) => {
    expect(workspaceIds("/r", ["/s1", "/s2"], ["/r", "/s2", "/s1"], { directory: "/new", pending })).toEqual(expected);
  });

  it("strips trailing slashes and backslashes from workspace keys", () => {
    expect(workspaceKey("/p/w//")).toBe("/p/w");
    expect(workspaceKey("C:\\w\\")).toBe("C:\\w");
  });
});

describe("session navigation", () => {
  it.each([
    ["next without a current session", 3, -1, 1, 0],
    ["previous without a current session", 3, -1, -1, 2],
    ["next from the last wraps", 3, 2, 1, 0],
    ["previous from the first wraps", 3, 0, -1, 2],
    ["empty list", 0, -1, 1, undefined],
  ])("%s", (_name, length, current, delta, expected) => {
    expect(offsetIndex(length, current, delta)).toBe(expected);
  });

  it.each([
    ["nothing unseen", [false, false], 0, 1, undefined],
    ["forward from the start", [false, true, true], -1, 1, 1],
    ["backward without a current session", [true, false, false], -1, -1, 0],
    ["backward wraps", [false, false, true], 0, -1, 2],
    ["forward skips itself", [true, false], 0, 1, 0],
  ])("unseen: %s", (_name, flags, current, delta, expected) => {
    expect(unseenIndex(flags, current, delta)).toBe(expected);
  });
});

describe("safety confirmations", () => {
  it("reads an unreadable list as empty and adds folders", () => {
    const data = new Map<string, string>([["velmor_safety_confirmed_dirs", "{not json"]]);
    const storage = {
      getItem: (key: string) => data.get(key) ?? null,
      setItem: (key: string, value: string) => void data.set(key, value),
    };
    expect(readConfirmed(storage).size).toBe(0);
    addConfirmed(["/a", "/b"], storage);
    addConfirmed(["/a"], storage);
    expect([...readConfirmed(storage)]).toEqual(["/a", "/b"]);
  });
});
