import { describe, expect, it } from "vitest";
import {
  createDirectorySearch,
  display,
  join,
  normalize,
  normalizeDriveRoot,
  rootOf,
  scoped,
  trimTrailing,
  type DirectoryEntry,
} from "./paths";

describe("picker paths", () => {
  it.each([
    ["runs of slashes", "/a//b///c", "/a/b/c"],
    ["a network path with backslashes", "\\\\server\\share", "//server/share"],
    ["a drive path", "C:\\Users\\me", "C:/Users/me"],
  ])("normalize: %s", (_name, input, expected) => {
    expect(normalize(input)).toBe(expected);
  });

  it.each([
    ["/a/b/", "/a/b"],
    ["/", "/"],
    ["C:", "C:/"],
    ["C:/", "C:/"],
    ["//", "//"],
  ])("trimTrailing(%s)", (input, expected) => {
    expect(trimTrailing(input)).toBe(expected);
  });

  it.each([
    ["/home/u", "docs", "/home/u/docs"],
    ["/", "/etc", "/etc"],
    ["", "x", "x"],
    ["/a", "", "/a"],
  ])("join(%s, %s)", (base, relative, expected) => {
    expect(join(base, relative)).toBe(expected);
  });

  it.each([
    ["//s/x", "//"],
    ["/x", "/"],
    ["D:/x", "D:/"],
    ["x/y", ""],
  ])("rootOf(%s)", (input, expected) => {
    expect(rootOf(input)).toBe(expected);
  });

  it.each([
    ["/home/u", "~"],
    ["/home/u/docs", "~/docs"],
    ["/Home/U/docs", "~/docs"],
    ["/home/user2", "/home/user2"],
  ])("display(%s)", (input, expected) => {
    expect(display(input, "/home/u")).toBe(expected);
  });

  it("splits a typed text into a base and a path", () => {
    expect(scoped("", "/home/u", "/home/u")).toEqual({ base: "/home/u", path: "" });
    expect(scoped("~/pro", "/srv", "/home/u")).toEqual({ base: "/home/u", path: "pro" });
    expect(scoped("~/pro", "/srv", undefined)).toEqual({ base: "/srv", path: "pro" });
    expect(scoped("C:", "/x", undefined)).toEqual({ base: "C:/", path: "" });
    expect(scoped("x", undefined, undefined)).toBeUndefined();
    expect(normalizeDriveRoot("c:")).toBe("c:/");
  });
});

describe("folder suggestions", () => {
  const tree: Record<string, string[]> = {
    "/home/u": ["projects", "pictures", "docs"],
    "/home/u/projects": ["alpha", "beta"],
    "/": ["home", "etc"],
  };
  const make = () => {
    const listed: string[] = [];
    const searched: string[] = [];
    const search = createDirectorySearch(
      {
        list: async (dir) => {
          listed.push(dir);
          if (!tree[dir]) throw new Error("missing");
          return tree[dir].map((name): DirectoryEntry => ({ name, absolute: `${dir === "/" ? "" : dir}/${name}` }));
        },
        search: async (dir, query) => {
          searched.push(`${dir}?${query}`);
          return ["projects/alpha"];
        },
      },
      () => "/home/u",
      () => "/home/u",
    );
    return { search, listed, searched };
  };

  it("searches the server for a fragment without a slash", async () => {
    const { search, searched } = make();
    expect(await search.directories("alp")).toEqual(["/home/u/projects/alpha"]);
    expect(searched).toEqual(["/home/u?alp"]);
  });

  it.each([
    ["~/proj fuzzy-matches among the home's folders", "~/proj", ["/home/u/projects"]],
    ["a walk through a matched segment", "~/proj/", ["/home/u/projects/alpha", "/home/u/projects/beta"]],
    ["'..' undoes a matched segment", "~/proj/../", ["/home/u/projects", "/home/u/pictures", "/home/u/docs"]],
    ["a segment that matches nothing", "~/zzz/../", []],
    ["the root", "/", ["/home", "/etc"]],
    ["runs of slashes and dots", "~//./proj", ["/home/u/projects"]],
  ])("%s", async (_name, input, expected) => {
    const { search } = make();
    expect(await search.directories(input)).toEqual(expected);
  });

  it("lists a folder once per dialog and treats a failed listing as empty", async () => {
    const { search, listed } = make();
    await search.directories("~/");
    await search.directories("~/p");
    expect(await search.directories("/nowhere/")).toEqual([]);
    expect(listed.filter((dir) => dir === "/home/u")).toHaveLength(1);
  });
});
