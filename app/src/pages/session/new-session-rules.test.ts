import { describe, expect, it } from "vitest";
import { displayDirectory, suggestionKeys } from "./new-session-rules";

describe("new-session view", () => {
  it.each([
    ["/Users/me/Documents/知舟Demo", "demo"],
    ["/home/me/VelmorDemo/sub", "demo"],
    ["/Users/me/work", "prompt"],
  ])("offers the suggestions of %s", (directory, set) => {
    expect(suggestionKeys(directory)).toEqual([1, 2, 3, 4].map((n) => `${set}.suggestion.${n}`));
  });

  it.each([
    ["/Users/me/work", "/Users/me", "~/work"],
    ["/Users/me", "/Users/me/", "~"],
    ["/Users/meet/work", "/Users/me", "/Users/meet/work"],
    ["/Users/me/work", undefined, "/Users/me/work"],
    ["/Users/me/work", "", "/Users/me/work"],
  ])("shows %s with home %s as %s", (directory, home, shown) => {
    expect(displayDirectory(directory, home)).toBe(shown);
  });
});
