import { describe, expect, it } from "vitest";
import { isAbsoluteFolder, parseDeepLink, takeQueuedLinks } from "./deep-link";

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

  it("empties the queue it takes, so a second mount finds nothing", () => {
    const global = { deepLinks: ["velmor://open-project?directory=%2Fa"] };
    expect(takeQueuedLinks(global)).toHaveLength(1);
    expect(global.deepLinks).toEqual([]);
    expect(takeQueuedLinks(global)).toEqual([]);
    expect(takeQueuedLinks(undefined)).toEqual([]);
  });
});
