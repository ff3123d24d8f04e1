import { describe, expect, it } from "vitest";
import { atQuery, commandArguments, findCommand, insertCommand, slashQuery, unusedMentionOffer } from "./queries";

const commands = new Set(["review", "init", "技能"]);
const known = (name: string) => commands.has(name);

describe("which popover the text before the caret opens", () => {
  it.each([
    ["", undefined, undefined],
    ["@", "", undefined],
    ["look at @src/ma", "src/ma", undefined],
    ["mail@exa", "exa", undefined], // "@" works inside a word
    ["@done ", undefined, undefined],
    ["/", undefined, ""],
    ["/rev", undefined, "rev"],
    ["fix this /rev", undefined, "rev"],
    ["line\n/rev", undefined, "rev"],
    ["docs/rev", undefined, undefined], // "/" inside a word is a path
    ["see docs/review", undefined, undefined],
    ["/review ", undefined, undefined],
  ])("%j", (before, at, slash) => {
    expect(atQuery(before)).toBe(at);
    expect(slashQuery(before)).toBe(slash);
  });
});

describe("the command a prompt runs", () => {
  it.each([
    ["/review", "review", ""],
    ["/review the parser", "review", "the parser"],
    ["please /review the parser now", "review", "please  the parser now"],
    ["  /init  ", "init", ""],
    ["/技能 中文参数", "技能", "中文参数"],
    ["multi\n/review line", "review", "multi\n line"],
    // The first "/" word decides: a path before it does not count, a later known name does not either.
    ["see docs/review and /init", "init", "see docs/review and"],
    ["/unknown then /review", undefined, undefined],
    ["see docs/review", undefined, undefined],
    ["a/review", undefined, undefined],
    ["http://x/review", undefined, undefined],
  ])("%j", (text, name, args) => {
    const word = findCommand(text, known);
    expect(word?.name).toBe(name);
    if (word) expect(commandArguments(text, word)).toBe(args);
  });

  it("removes the recognised word, not an earlier look-alike inside a path", () => {
    const text = "see a/init then /init now";
    const word = findCommand(text, known)!;
    expect(commandArguments(text, word)).toBe("see a/init then  now");
  });
});

describe("choosing a command from the list", () => {
  it.each([
    ["/re", 3, "/review ", 8],
    ["fix /re", 7, "fix /review ", 12],
    ["fix\n\t/re tail", 8, "fix /review  tail", 12],
    ["", 0, "/review ", 8],
    ["fix", 3, "fix /review ", 12],
    ["fix ", 4, "fix /review ", 12],
    ["ab|cd".replace("|", ""), 2, "ab /review cd", 11],
  ])("%j at %i", (text, cursor, result, caret) => {
    expect(insertCommand(text, cursor, "review")).toEqual({ text: result, cursor: caret });
  });
});

describe('the "@" offered after a chosen mention', () => {
  const offer = { offset: 15, before: "see @README.md " };
  it.each([
    ["nothing typed after it", "see @README.md @", { start: 15, end: 16 }],
    ["a space typed after it", "see @README.md @ ", { start: 15, end: 17 }],
    ["a word typed after a space", "see @README.md @ and more", { start: 15, end: 17 }],
    ["a line break after it", "see @README.md @\nnext", { start: 15, end: 16 }],
    ["used for the next mention", "see @README.md @src", undefined],
    ["already removed", "see @README.md ", undefined],
    ["text changed before it", "read @README.md @", undefined],
  ])("%s", (_, text, unused) => expect(unusedMentionOffer(text, offer)).toEqual(unused));

  it('keeps the space when none stands before the "@"', () =>
    expect(unusedMentionOffer("see @a.md@ x", { offset: 9, before: "see @a.md" })).toEqual({ start: 9, end: 10 }));
});
