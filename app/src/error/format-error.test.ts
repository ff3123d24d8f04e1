import { describe, expect, it } from "vitest";
import { buildDictionary, makeTranslate } from "../i18n/dictionary";
import { formatError, formatErrorChain, safeJson } from "./format-error";

const t = makeTranslate(() => buildDictionary("en"));
const causeLine = `${"─".repeat(40)}\nCaused by:`;

function withStack(error: Error, stack: string | undefined) {
  Object.defineProperty(error, "stack", { value: stack, configurable: true });
  return error;
}

describe("formatErrorChain", () => {
  it.each([
    ["null", null, "Unknown error"],
    ["undefined", undefined, "Unknown error"],
    ["zero", 0, "Unknown error"],
    ["empty text", "", "Unknown error"],
    ["a text unchanged", "boom", "boom"],
    ["a number as JSON", 42, "42"],
    ["an object as indented JSON", { a: 1 }, '{\n  "a": 1\n}'],
  ])("%s", (_name, value, expected) => {
    expect(formatError(value, t)).toBe(expected);
  });

  it("shows an exception with its stack once, without a second header for a same-message cause", () => {
    const cause = withStack(new Error("disk full"), "Error: disk full\n    at write (a.js:1)");
    const error = withStack(new Error("disk full", { cause }), "Error: disk full\n    at save (b.js:2)");
    const text = formatError(error, t);
    expect(text).toBe(`Error: disk full\n    at save (b.js:2)\n\n\n${causeLine}\nat write (a.js:1)`);
  });

  it("gives three blocks for an exception with two causes", () => {
    const inner = withStack(new Error("c"), undefined);
    const middle = withStack(new Error("b", { cause: inner }), undefined);
    const outer = withStack(new Error("a", { cause: middle }), undefined);
    const text = formatError(outer, t);
    expect(text).toBe(`Error: a\n\n\n${causeLine}\nError: b\n\n\n${causeLine}\nError: c`);
    expect(text.split("Caused by:")).toHaveLength(3);
  });

  it("puts the header before a stack that does not begin with it", () => {
    const error = withStack(new TypeError("bad"), "at f (x.js:1)");
    expect(formatError(error, t)).toBe("TypeError: bad\nat f (x.js:1)");
  });

  it("leaves out an initialisation-error cause whose text equals the parent message", () => {
    const cause = { name: "UnknownError", data: { message: "same" } };
    const error = withStack(new Error("same", { cause }), undefined);
    expect(formatError(error, t)).toBe("Error: same");
  });

  it.each([
    [
      "ConfigInvalidError with two issues",
      {
        name: "ConfigInvalidError",
        data: {
          path: "/c.json",
          issues: [
            { message: "bad", path: ["a", "b"] },
            { message: "worse", path: ["c"] },
          ],
        },
      },
      "ConfigInvalidError\nConfig file at /c.json is invalid\n↳ bad a.b\n↳ worse c",
    ],
    [
      "ProviderModelNotFoundError without suggestions",
      { name: "ProviderModelNotFoundError", data: { providerID: "p", modelID: "m" } },
      "ProviderModelNotFoundError\nModel not found: p/m\nCheck your config (velmor.json) provider/model names",
    ],
    [
      "APIError without a message, not retryable",
      { name: "APIError", data: { statusCode: 500, isRetryable: false } },
      "APIError\nAPI error\nStatus: 500\nRetryable: false",
    ],
    [
      "ConfigJsonError without a message",
      { name: "ConfigJsonError", data: { path: "/x" } },
      "ConfigJsonError\nConfig file at /x is not valid JSON(C)",
    ],
    [
      "ProviderInitError without provider",
      { name: "ProviderInitError", data: {} },
      'ProviderInitError\nFailed to initialize provider "unknown". Check credentials and configuration.',
    ],
    ["other names show the data", { name: "Weird", data: { code: 1 } }, 'Weird\n{\n  "code": 1\n}'],
  ])("%s", (_name, value, expected) => {
    expect(formatErrorChain(value, t, 0)).toBe(expected);
  });
});

describe("safeJson", () => {
  it("cuts an object met twice short, not only on cycles", () => {
    const shared = { x: 1 };
    expect(safeJson({ a: shared, b: shared })).toBe('{\n  "a": {\n    "x": 1\n  },\n  "b": "[Circular]"\n}');
  });

  it("writes big integers and functions", () => {
    expect(safeJson({ n: 10n })).toBe('{\n  "n": "10"\n}');
    expect(safeJson(function named() {})).toContain("named");
  });
});
