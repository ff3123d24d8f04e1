import { describe, expect, it } from "vitest";

import { isolatePath, isolateText } from "./bidi";

const LRI = "\u2066";
const FSI = "\u2068";
const PDI = "\u2069";

describe("bidi isolation", () => {
  it.each([
    [".git", `${LRI}.git${PDI}`],
    ["src/", `${LRI}src/${PDI}`],
    ["src/util.py", `${LRI}src/util.py${PDI}`],
    ["مجلد/ملف.txt", `${LRI}مجلد/ملف.txt${PDI}`],
    ["", ""],
  ])("path %j reads left to right as one unit", (path, shown) => expect(isolatePath(path)).toBe(shown));

  it.each([
    ["Fix the build.", `${FSI}Fix the build.${PDI}`],
    ["إصلاح البناء.", `${FSI}إصلاح البناء.${PDI}`],
    ["修复构建。", `${FSI}修复构建。${PDI}`],
    ["", ""],
  ])("text %j keeps the direction of its first letter", (text, shown) => expect(isolateText(text)).toBe(shown));
});
