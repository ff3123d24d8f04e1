import { describe, expect, it } from "vitest";

import { getDirectory, relativizeProjectPaths } from "./paths";

describe("relativizeProjectPaths", () => {
  it.each([
    ["see /p/a and /p/b", "/p", "see /a and /b"],
    ["/Users/a/proj/src/x.ts", "/Users/a/proj", "/src/x.ts"],
    ["/Users/a/proj/src/x.ts", "/Users/a/proj/", "/src/x.ts"], // a trailing separator on the folder
    ["`/a/proj/x.ts`, (/a/proj/y.ts)", "/a/proj", "`/x.ts`, (/y.ts)"],
    ["/a/project2/x.ts", "/a/proj", "/a/project2/x.ts"], // another folder that starts with the same letters
    ["/x/a/proj/y.ts", "/a/proj", "/x/a/proj/y.ts"], // the folder's path inside a longer path
    ["the project is /a/proj.", "/a/proj", "the project is /a/proj."], // the folder itself stays
    ["C:\\work\\proj\\src\\x.ts", "C:\\work\\proj", "\\src\\x.ts"],
    ["/a/p+q/x and /a/pxq/x", "/a/p+q", "/x and /a/pxq/x"], // the folder is text, not a pattern
    ["no paths here", "/a/proj", "no paths here"],
    ["/a/proj/x", undefined, "/a/proj/x"],
    ["/a/proj/x", "", "/a/proj/x"],
    ["/a/proj/x", "/", "/a/proj/x"], // the root folder would strip every slash
    ["", "/a/proj", ""],
    [undefined, "/a/proj", ""],
  ])("%j in %j reads %j", (text, directory, expected) => {
    expect(relativizeProjectPaths(text, directory)).toBe(expected);
  });

  it("gives the same answer on repeated calls (no state left in a global pattern)", () => {
    const text = "/a/proj/x /a/proj/y";
    expect(relativizeProjectPaths(text, "/a/proj")).toBe("/x /y");
    expect(relativizeProjectPaths(text, "/a/proj")).toBe("/x /y");
  });
});

describe("getDirectory", () => {
  it.each([
    ["/a/proj/src/x.ts", "/a/proj", "/src/"],
    ["/a/proj/src/lib/", "/a/proj", "/src/"], // trailing separators are dropped first
    ["/elsewhere/x.ts", "/a/proj", "/elsewhere/"],
    ["src\\x.ts", undefined, "src/"],
    ["x.ts", "/a/proj", "/"],
    ["", "/a/proj", ""],
  ])("%j in %j is %j", (path, directory, expected) => {
    expect(getDirectory(path, directory)).toBe(expected);
  });
});
