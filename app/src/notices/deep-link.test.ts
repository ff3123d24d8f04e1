import { describe, expect, it } from "vitest";
import { checkLinkedFolder, isAbsoluteFolder, parseDeepLink, takeQueuedLinks, type PathKind } from "./deep-link";

describe("deep links", () => {
  it.each([
    ["an encoded absolute path", "velmor://open-project?directory=%2Fhome%2Fu%2Fmy%20project", "/home/u/my project"],
    ["another host", "velmor://open-session?directory=%2Fx", undefined],
    ["no directory", "velmor://open-project", undefined],
    ["an empty directory", "velmor://open-project?directory=", undefined],
    ["another scheme", "https://open-project?directory=%2Fx", undefined],
    ["upper-case scheme as written", "VELMOR://open-project?directory=%2Fx", undefined],
    ["not a URL at all", "velmor://", undefined],
  ])("%s", (_name, url, expected) => {
    expect(parseDeepLink(url)).toBe(expected);
  });

  it.each([
    ["/home/u", true],
    ["C:\\Users", true],
    ["relative/dir", false],
    ["~/x", false],
  ])("%s is absolute: %s", (path, expected) => {
    expect(isAbsoluteFolder(path)).toBe(expected);
  });

  // The disk as the platform reports it.
  const disk: Record<string, PathKind> = {
    "/home/u/p": "directory",
    "/home/u/notes.txt": "file",
    "/": "directory",
    "C:\\Work\\p": "directory",
  };
  const kind = async (path: string) => disk[path];

  it.each([
    ["a plain folder", "/home/u/p", { directory: "/home/u/p" }],
    ["doubled, trailing and '.' separators", "/home//u/./p/", { directory: "/home/u/p" }],
    ["the root", "/", { directory: "/" }],
    ["a drive path with mixed separators", "C:/Work\\p\\", { directory: "C:\\Work\\p" }],
    [
      "a '..' segment, even one that lands on a folder",
      "/home/u/x/../p",
      { refused: "parent", path: "/home/u/x/../p" },
    ],
    ["a '..' segment of a drive path", "C:\\Work\\..\\p", { refused: "parent", path: "C:\\Work\\..\\p" }],
    ["a relative path", "home/u/p", { refused: "relative", path: "home/u/p" }],
    ["a home-relative path", "~/p", { refused: "relative", path: "~/p" }],
    ["a missing folder, named in its clean form", "/home/u//gone/", { refused: "missing", path: "/home/u/gone" }],
    ["a file", "/home/u/notes.txt", { refused: "notFolder", path: "/home/u/notes.txt" }],
  ])("a linked folder: %s", async (_name, path, expected) => {
    expect(await checkLinkedFolder(path, kind)).toEqual(expected);
  });

  it("keeps a backslash as part of a POSIX name", async () => {
    expect(await checkLinkedFolder("/home/u/a\\..\\b")).toEqual({ directory: "/home/u/a\\..\\b" });
  });

  it("counts a folder the platform cannot look at as missing", async () => {
    expect(await checkLinkedFolder("/home/u/p", async () => Promise.reject(new Error("no access")))).toEqual({
      refused: "missing",
      path: "/home/u/p",
    });
  });

  it("empties the queue it takes, so a second mount finds nothing", () => {
    const global = { deepLinks: ["velmor://open-project?directory=%2Fa"] };
    expect(takeQueuedLinks(global)).toHaveLength(1);
    expect(global.deepLinks).toEqual([]);
    expect(takeQueuedLinks(global)).toEqual([]);
    expect(takeQueuedLinks(undefined)).toEqual([]);
  });
});
