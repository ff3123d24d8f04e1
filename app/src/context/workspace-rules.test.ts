import { createRoot, onCleanup } from "solid-js";
import { describe, expect, it } from "vitest";
import { acceptKey, createRespondedMap, hasAutoAcceptPermissionConfig } from "./permission/permission";
import { isPromptEqual, keyForItem, type PromptPart } from "./prompt/prompt";
import { createScopedCache, scopeKey } from "./scoped-cache";
import { normalizeServerUrl, projectsKey, serverDisplayName } from "./server/server-url";
import { limitFor } from "./sync/sync";
import { nextTitleNumber, numberFromTitle, type TerminalTab } from "./terminal/terminal";
import { recentProjects, shortenHome } from "../pages/home-projects";

describe("server addresses", () => {
  it.each([
    ["  127.0.0.1:4096/ ", "http://127.0.0.1:4096"],
    ["https://example.com///", "https://example.com"],
    ["   ", undefined],
    ["HTTP://host", "http://HTTP://host"],
  ])("normalizeServerUrl(%j) is %s", (input, expected) => expect(normalizeServerUrl(input)).toBe(expected));

  it.each([
    ["http://127.0.0.1:4096", "local"],
    ["http://localhost:5000", "local"],
    ["https://remote.example:443", "https://remote.example:443"],
  ])("projectsKey(%s) is %s", (url, key) => expect(projectsKey(url)).toBe(key));

  it("shows a URL without scheme or trailing slashes", () => expect(serverDisplayName("https://a.b:1/")).toBe("a.b:1"));
});

describe("home page", () => {
  it.each([
    ["/home/ann/proj", "/home/ann", "~/proj"],
    ["/home/ann", "/home/ann/", "~"],
    ["/home/anna/proj", "/home/ann", "/home/anna/proj"],
    ["/srv/home/ann/x", "/home/ann", "/srv/home/ann/x"],
    ["/home/ann/proj", "", "/home/ann/proj"],
  ])("shortens %s with home %j to %s", (path, home, shown) => expect(shortenHome(path, home)).toBe(shown));

  it("lists the five most recent, by update time or else creation time", () => {
    const projects = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `p${n}`, worktree: `/p${n}`, time: { created: n * 10 } }));
    projects[0].time = { created: 10, updated: 100 } as never;
    expect(recentProjects(projects).map((p) => p.id)).toEqual(["p1", "p6", "p5", "p4", "p3"]);
  });
});

describe("terminal titles", () => {
  const tab = (title: string, titleNumber = 0): TerminalTab => ({ id: title, title, titleNumber });
  it.each([
    [[tab("Terminal 1"), tab("Terminal 3"), tab("build", 2)], 4],
    [[tab("Terminal 2")], 1],
    [[], 1],
    [[tab("Terminal 0"), tab("Terminal x")], 1],
  ])("next number for %j is %i", (tabs, n) => expect(nextTitleNumber(tabs)).toBe(n));

  it.each([
    ["Terminal 7", 7],
    ["Terminal 0", undefined],
    ["Terminal 7 (copy)", undefined],
  ])("numberFromTitle(%s) is %s", (title, n) => expect(numberFromTitle(title)).toBe(n));
});

describe("prompt context", () => {
  const selection = { startLine: 1, startChar: 0, endLine: 4, endChar: 2 };
  it.each([
    [{ type: "file" as const, path: "a.ts", selection }, "file:a.ts:1:4"],
    [{ type: "file" as const, path: "a.ts" }, "file:a.ts:undefined:undefined"],
    [{ type: "file" as const, path: "a.ts", selection, commentID: "c1", comment: "x" }, "file:a.ts:1:4:c=c1"],
    [{ type: "file" as const, path: "a.ts", selection, comment: "  abc " }, "file:a.ts:1:4:c=7aigaz"],
  ])("key of %j is %s", (item, key) => expect(keyForItem(item)).toBe(key));

  it.each([
    [[{ type: "text", content: "a", start: 0, end: 1 }], [{ type: "text", content: "a", start: 5, end: 6 }], true],
    [[{ type: "text", content: "a", start: 0, end: 1 }], [{ type: "text", content: "b", start: 0, end: 1 }], false],
    [
      [{ type: "file", path: "x", content: "@x", start: 0, end: 2, selection }],
      [{ type: "file", path: "x", content: "@x", start: 0, end: 2 }],
      false,
    ],
    [
      [{ type: "image", id: "i", filename: "a", mime: "m", dataUrl: "d" }],
      [{ type: "image", id: "i", filename: "b", mime: "m", dataUrl: "e" }],
      true,
    ],
  ] as Array<[PromptPart[], PromptPart[], boolean]>)("isPromptEqual %#", (a, b, equal) =>
    expect(isPromptEqual(a, b)).toBe(equal),
  );
});

describe("permission auto-accept", () => {
  it.each([
    [undefined, false],
    ["ask", true],
    ["allow", false],
    [{ edit: "ask" }, true],
    [{ write: { "*.md": "allow", "*": "deny" } }, true],
    [{ edit: "allow", bash: "ask" }, false],
    [["ask"], false],
  ])("config %j asks for edits: %s", (config, expected) =>
    expect(hasAutoAcceptPermissionConfig(config)).toBe(expected),
  );

  it("keys a session by folder, else by its bare id", () => {
    expect(acceptKey("ses_1")).toBe("ses_1");
    expect(acceptKey("ses_1", "/p")).not.toBe("ses_1");
  });

  it("answers a repeated request once until it is pruned by age or count", () => {
    let now = 0;
    const map = createRespondedMap(() => now);
    expect(map.note("per_a")).toBe(true);
    expect(map.note("per_a")).toBe(false);
    now = 3_600_000;
    expect(map.note("per_b")).toBe(true); // prunes per_a, which is an hour old
    expect(map.note("per_a")).toBe(true);
    for (let i = 0; i < 1000; i++) map.note(`per_${i}`);
    expect(map.has("per_b")).toBe(false);
  });
});

describe("per-session store cache", () => {
  it("keeps the 20 most recently used and disposes the least recent", () => {
    const disposed: string[] = [];
    createRoot((dispose) => {
      const cache = createScopedCache((dir, id) => {
        const key = scopeKey(dir, id);
        onCleanup(() => disposed.push(key));
        return { key };
      });
      for (let i = 0; i < 20; i++) cache.load("d", `ses_${i}`);
      const first = cache.load("d", "ses_0");
      expect(cache.load("d", "ses_0")).toBe(first);
      cache.load("d", undefined);
      expect(cache.size()).toBe(20);
      expect(disposed).toEqual(["d:ses_1"]);
      cache.disposeAll();
      expect(disposed).toHaveLength(21);
      dispose();
    });
  });
});

describe("message windows", () => {
  it.each([
    [0, 400],
    [400, 400],
    [401, 800],
    [950, 1200],
  ])("limitFor(%i) is %i", (count, limit) => expect(limitFor(count)).toBe(limit));
});
