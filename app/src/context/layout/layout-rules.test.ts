import { describe, expect, it } from "vitest";
import { mergeOverDefaults } from "../../utils/persist";
import {
  closeTab,
  defaultLayout,
  keysToForget,
  migrateLayout,
  openTab,
  pickAvailableColor,
  rootFor,
  sessionStateKeys,
} from "./layout-rules";

describe("stored layout", () => {
  it.each([
    [
      "a workspace flag becomes the default",
      { sidebar: { opened: true, workspaces: true } },
      { sidebar: { opened: true, workspaces: {}, workspacesDefault: true } },
    ],
    [
      "an old file tree width of 260",
      { fileTree: { width: 260 } },
      { fileTree: { width: 344, opened: true, tab: "changes" } },
    ],
    [
      "an old file tree with its own width",
      { fileTree: { width: 500, opened: false } },
      { fileTree: { width: 500, opened: true, tab: "changes" } },
    ],
    ["a current shape stays", { fileTree: { tab: "all", width: 1 } }, { fileTree: { tab: "all", width: 1 } }],
    ["a value that is not a record", "text", "text"],
  ])("%s", (_name, stored, expected) => {
    expect(migrateLayout(stored)).toEqual(expected);
  });

  it("takes defaults for fields a stored value lacks", () => {
    const merged = mergeOverDefaults(defaultLayout(), migrateLayout({ sidebar: { width: 400 } })) as ReturnType<
      typeof defaultLayout
    >;
    expect(merged.sidebar).toEqual({ opened: false, width: 400, workspaces: {}, workspacesDefault: false });
    expect(merged.terminal.height).toBe(280);
    expect(merged.session.width).toBe(600);
  });
});

describe("session tabs", () => {
  it.each([
    ["review is never opened", { all: ["a"], active: "a" }, "open", "review", { all: ["a"], active: "a" }],
    [
      "context goes first",
      { all: ["file://a"], active: "file://a" },
      "open",
      "context",
      { all: ["context", "file://a"], active: "context" },
    ],
    [
      "a new file is appended",
      { all: ["context"] },
      "open",
      "file://b",
      { all: ["context", "file://b"], active: "file://b" },
    ],
    [
      "closing the only tab leaves none active",
      { all: ["x"], active: "x" },
      "close",
      "x",
      { all: [], active: undefined },
    ],
    [
      "closing the active tab activates the one before",
      { all: ["a", "b", "c"], active: "b" },
      "close",
      "b",
      { all: ["a", "c"], active: "a" },
    ],
    [
      "closing the first active tab activates the new first",
      { all: ["a", "b"], active: "a" },
      "close",
      "a",
      { all: ["b"], active: "b" },
    ],
  ])("%s", (_name, tabs, action, tab, expected) => {
    const result = action === "open" ? openTab(tabs, tab) : closeTab(tabs, tab);
    expect(result).toEqual(expected);
  });
});

describe("retention", () => {
  const stored = (count: number) => {
    const sessionView: Record<string, unknown> = {};
    for (let i = 0; i < count; i++) sessionView[`d/s${i}`] = {};
    return { sessionView, sessionTabs: {} };
  };

  it("keeps 50 keys and forgets the least recently used", () => {
    const times: Record<string, number> = { "d/s0": 10, "d/s1": 5 };
    for (let i = 2; i < 51; i++) times[`d/s${i}`] = 100 + i;
    expect(keysToForget(stored(51), "d/s50", (key) => times[key] ?? 0)).toEqual(["d/s1"]);
  });

  it("forgets the first untouched keys in stored order, never the active one", () => {
    const data = stored(52);
    expect(keysToForget(data, "d/s0", () => 0)).toEqual(["d/s50", "d/s51"]);
  });

  it("keeps the newest sessions after a restart when touch times were saved", () => {
    const data = stored(51);
    const saved: Record<string, number> = {};
    for (let i = 0; i < 51; i++) saved[`d/s${i}`] = 1000 - i; // s50 the oldest
    expect(keysToForget(data, undefined, (key) => saved[key] ?? 0)).toEqual(["d/s50"]);
  });

  it("names the drafts, terminals and file views of a forgotten session", () => {
    expect(sessionStateKeys("ZGly/ses_1")).toEqual([
      { name: "prompt", legacy: "ZGly/prompt/ses_1.v2" },
      { name: "terminal", legacy: "ZGly/terminal/ses_1.v1" },
      { name: "file-view", legacy: "ZGly/file/ses_1.v1" },
    ]);
    expect(sessionStateKeys("ZGly")[0].legacy).toBe("ZGly/prompt.v2");
  });
});

describe("projects", () => {
  it.each([
    ["a sandbox opens its project", "/p/sand", [{ worktree: "/p", sandboxes: ["/p/sand"] }], "/p"],
    ["an unknown folder is itself", "/q", [{ worktree: "/p", sandboxes: ["/p/sand"] }], "/q"],
    ["no sandboxes at all", "/p", [], "/p"],
    [
      "a cycle gives the folder back",
      "/a",
      [
        { worktree: "/b", sandboxes: ["/a"] },
        { worktree: "/a", sandboxes: ["/b"] },
      ],
      "/a",
    ],
  ])("%s", (_name, directory, projects, expected) => {
    expect(rootFor(directory, projects)).toBe(expected);
  });

  it("gives a seventh project one of the six colours", () => {
    const all = ["pink", "mint", "orange", "purple", "cyan", "lime"];
    expect(all).toContain(pickAvailableColor(all, () => 0.99));
    expect(pickAvailableColor(all.slice(0, 5), () => 0.5)).toBe("lime");
  });
});
