import { describe, expect, it } from "vitest";

import { buildFileIconSprite, reachableFileIconIds } from "../../scripts/sprites";
import { basenameOf, chooseIconName, dottedSuffixesDesc, toOpenVariant } from "./choose";

describe("chooseIconName", () => {
  it.each([
    ["README.md", "file", false, "Readme"],
    ["docs/ReadMe.MD", "file", false, "Readme"],
    ["Dockerfile", "file", false, "Docker"],
    ["dockerfile", "file", false, "Docker"],
    ["web.dockerfile", "file", false, "Docker"],
    ["src/types.d.ts", "file", false, "TypescriptDef"],
    ["button.spec.tsx", "file", false, "TestJsx"],
    ["bundle.js.map", "file", false, "JavascriptMap"],
    ["photo.JPEG", "file", false, "Image"],
    [".env.local", "file", false, "Tune"],
    ["prod.env", "file", false, "Tune"],
    [".env.staging", "file", false, "Document"],
    ["ts", "file", false, "Typescript"],
    ["notes.", "file", false, "Document"],
    ["unlisted-name", "file", false, "Document"],
    ["a/b/main.rs/", "file", false, "Rust"],
    ["C:\\work\\app.py", "file", false, "Python"],
    ["Src", "directory", false, "FolderSrc"],
    ["Src", "directory", true, "FolderSrcOpen"],
    ["github", "directory", false, "FolderGithub"],
    ["tests", "directory", false, "FolderTest"],
    ["tests", "directory", true, "FolderTestOpen"],
    ["__tests__", "directory", false, "FolderTest"],
    ["whatever", "directory", false, "Folder"],
    ["whatever", "directory", true, "FolderOpen"],
    ["project/node_modules/", "directory", false, "FolderNode"],
    ["src/locales", "directory", false, "FolderI18n"],
    ["i18n", "directory", true, "FolderI18nOpen"],
  ] as const)("%s (%s, expanded %s) gets %s", (path, type, expanded, id) => {
    expect(chooseIconName(path, type, expanded)).toBe(id);
  });
});

describe("lookup helpers", () => {
  it("lists dotted suffixes longest first, without a candidate for a final dot", () => {
    expect(dottedSuffixesDesc("a.spec.ts")).toEqual(["a.spec.ts", "spec.ts", "ts"]);
    expect(dottedSuffixesDesc("name.")).toEqual(["name."]);
  });

  it.each([
    ["FolderSrc", "FolderSrcOpen"],
    ["FolderSrcOpen", "FolderSrcOpen"],
    ["FolderSrc_light", "FolderSrcOpen_light"],
    ["Typescript", "Typescript"],
  ])("opens %s as %s", (id, open) => expect(toOpenVariant(id)).toBe(open));

  it.each([
    ["a/b/", "b"],
    ["a\\b\\c.txt", "c.txt"],
    ["", ""],
    ["plain", "plain"],
  ])("takes the name of %j as %j", (path, name) => expect(basenameOf(path)).toBe(name));
});

describe("file-icon sprite", () => {
  it("has a symbol with a view box for every id the lookup can produce", () => {
    const ids = reachableFileIconIds();
    const sprite = buildFileIconSprite(ids);
    const doc = new DOMParser().parseFromString(sprite, "image/svg+xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(doc.documentElement.getAttribute("width")).toBe("0");
    const symbols = new Map([...doc.querySelectorAll("symbol")].map((symbol) => [symbol.id, symbol]));
    for (const id of ids) {
      const symbol = symbols.get(id);
      expect(symbol, id).toBeDefined();
      expect(symbol!.getAttribute("viewBox"), id).toMatch(/^-?[\d.]+ -?[\d.]+ [\d.]+ [\d.]+$/);
      expect(symbol!.children.length, id).toBeGreaterThan(0);
    }
    expect(ids).toContain("FolderOpen");
    expect(ids).toContain("FolderSrcOpen");
    expect(ids.length).toBeGreaterThan(300);
    const allIds = [...doc.querySelectorAll("[id]")].map((element) => element.id);
    expect(new Set(allIds).size).toBe(allIds.length);
  }, 60_000);
});
