import { describe, expect, it } from "vitest";
import { orderAfterCreate, orderAfterDrag, workspaceLabel, workspaceName } from "./workspace-rules";

describe("workspace names", () => {
  const record = {
    workspaceName: { "/p/w1": "First" },
    workspaceBranchName: { proj: { feature: "Feature work" } },
  };

  it.each([
    ["by directory, trailing slash ignored", "/p/w1/", undefined, "First"],
    ["by project and branch", "/p/w9", "feature", "Feature work"],
    ["the branch itself", "/p/w9", "other", "other"],
    ["the folder's last segment", "/p/w9", undefined, "w9"],
  ])("%s", (_name, directory, branch, expected) => {
    expect(workspaceLabel(record, directory, branch, "proj")).toBe(expected);
  });

  it("has no name without project and branch", () => {
    expect(workspaceName(record, "/p/x")).toBeUndefined();
  });
});

describe("workspace order", () => {
  it("places a new workspace right after the root, before the existing ones", () => {
    expect(orderAfterCreate("/r", "/r/new", ["/r", "/a", "/b", "/r/new/"])).toEqual(["/r", "/r/new", "/a", "/b"]);
  });

  it.each([
    ["moves a section onto another", ["/r", "/a", "/b", "/c"], "/c", "/a", ["/r", "/c", "/a", "/b"]],
    ["keeps the root first when it is dragged", ["/r", "/a", "/b"], "/r", "/b", ["/r", "/a", "/b"]],
    ["keeps the root first when another is dropped on it", ["/r", "/a", "/b"], "/b", "/r", ["/r", "/b", "/a"]],
    ["ignores an unknown item", ["/r", "/a"], "/x", "/a", undefined],
  ])("%s", (_name, ids, from, to, expected) => {
    expect(orderAfterDrag(ids, from, to)).toEqual(expected);
  });
});
