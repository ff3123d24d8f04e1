import { describe, expect, it } from "vitest";

import { checksum } from "./checksum";
import { agentColor } from "./misc";
import { getDirectory, getFilename, getFilenameTruncated } from "./path";
import { WorktreeReadiness } from "./worktree-readiness";

describe("path helpers", () => {
  it.each([
    ["a/b/", "b"],
    ["a\\b\\c.txt", "c.txt"],
    ["", ""],
    ["file", "file"],
  ])("file name of %j is %j", (path, name) => expect(getFilename(path)).toBe(name));

  it.each([
    ["a/b/c.txt", "a/b/"],
    ["c.txt", "/"],
    ["", ""],
  ])("folder of %j is %j", (path, folder) => expect(getDirectory(path)).toBe(folder));

  it.each([
    ["short.txt", 20, "short.txt"],
    ["verylongfilename_report.markdown", 20, "verylongfi….markdown"],
    ["a/.averyveryverylonghiddenfile", 10, ".averyver…"],
    ["x.averyveryverylongextension", 10, "x.averyve…"],
  ])("%s shortened to %i is %s", (path, max, text) => expect(getFilenameTruncated(path, max)).toBe(text));
});

describe("agentColor", () => {
  it.each([
    ["Build", undefined, "var(--icon-agent-build-base)"],
    ["plan", "#123456", "#123456"],
    ["custom", undefined, undefined],
  ])("%s with %s gives %s", (name, configured, color) => expect(agentColor(name, configured)).toBe(color));
});

describe("WorktreeReadiness", () => {
  it("a wait on a directory never marked pending resolves when it becomes ready", async () => {
    const waiting = WorktreeReadiness.wait("/w/one/");
    expect(WorktreeReadiness.wait("/w/one")).toBe(waiting);
    WorktreeReadiness.ready("/w/one");
    await expect(waiting).resolves.toEqual({ status: "ready" });
    WorktreeReadiness.pending("/w/one");
    expect(WorktreeReadiness.get("/w/one")).toEqual({ status: "ready" });
  });

  it("settles at once for a final state and carries the failure message", async () => {
    WorktreeReadiness.pending("/w/two");
    WorktreeReadiness.failed("/w/two", "git said no");
    await expect(WorktreeReadiness.wait("/w/two")).resolves.toEqual({ status: "failed", message: "git said no" });
  });
});

describe("checksum", () => {
  it.each([
    ["abc", "7aigaz"],
    ["", undefined],
    [undefined, undefined],
  ])("checksum(%s) is %s", (input, expected) => expect(checksum(input)).toBe(expected));

  it("hashes code units, so two long folders sharing a prefix differ", () => {
    expect(checksum("/Users/ann/project-a")).not.toBe(checksum("/Users/ann/project-b"));
  });
});
