import { describe, expect, it } from "vitest";
import { parseChangelog, parseHighlight, sliceHighlights } from "./release-notes";

const desktop = (title: string, extra: Record<string, unknown> = {}) => ({
  source: "Desktop app",
  title,
  description: `${title} text`,
  ...extra,
});

describe("release notes", () => {
  const feed = {
    releases: [
      { tag: "v1.2", highlights: [desktop("a"), { source: "web", title: "web only", description: "x" }] },
      { tag_name: "1.1", highlights: [{ source: "desktop", items: [desktop("b"), desktop("a")] }] },
      { name: "v1.0", highlights: [desktop("old")] },
    ],
  };

  it("takes the releases between the versions, without duplicates, desktop only", () => {
    const releases = parseChangelog(feed)!;
    expect(sliceHighlights(releases, "1.2", "1.0").map((item) => item.title)).toEqual(["a", "b"]);
  });

  it("takes everything from the current release when the previous one is not listed", () => {
    const releases = parseChangelog(feed)!;
    expect(sliceHighlights(releases, "v1.2", "0.9").map((item) => item.title)).toEqual(["a", "b", "old"]);
  });

  it("keeps at most five", () => {
    const many = [{ tag: "2", highlights: Array.from({ length: 8 }, (_, i) => desktop(`h${i}`)) }];
    expect(sliceHighlights(parseChangelog(many)!, "2", undefined)).toHaveLength(5);
  });

  it.each([
    ["no title", { description: "d" }, undefined],
    ["a short description", { title: "t", shortDescription: " s " }, { title: "t", description: "s" }],
    [
      "media of another kind",
      { title: "t", description: "d", media: { type: "audio", src: "x" } },
      { title: "t", description: "d" },
    ],
    [
      "an image by url",
      { title: "t", description: "d", media: { type: "IMAGE", url: "i.png" } },
      { title: "t", description: "d", media: { type: "image", src: "i.png", alt: "t" } },
    ],
  ])("a highlight with %s", (_name, input, expected) => {
    expect(parseHighlight(input)).toEqual(expected);
  });

  it("rejects a feed that is not a list of releases", () => {
    expect(parseChangelog({ nope: 1 })).toBeUndefined();
  });
});
