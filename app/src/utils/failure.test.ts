import { describe, expect, it } from "vitest";
import { errorMessage, failureText } from "./failure";

describe("errorMessage", () => {
  it.each([
    ["the server's data.message first", { data: { message: "bad key" }, message: "ignored" }, "bad key"],
    ["an error's message", new Error("refused"), "refused"],
    ["a plain record's message", { message: "plain" }, "plain"],
    ["an empty data.message falls through to the message", { data: { message: "" }, message: "second" }, "second"],
    ["a thrown string", "as text", "as text"],
    ["a record without a message, as text", { code: 7 }, "[object Object]"],
    ["nothing thrown", undefined, ""],
    ["an empty string", "", ""],
  ])("%s", (_name, error, expected) => {
    expect(errorMessage(error)).toBe(expected);
  });

  it("uses the given fallback when the error carries no message", () => {
    expect(errorMessage({ code: 7 }, "Request failed")).toBe("Request failed");
    expect(errorMessage("", "Request failed")).toBe("Request failed");
    expect(errorMessage(new Error("refused"), "Request failed")).toBe("refused");
  });
});

describe("failureText", () => {
  const t = (key: string) => `<${key}>`;

  it("names a lost connection and keeps its technical text for the details", () => {
    expect(failureText(new TypeError("Load failed"), t)).toEqual({
      description: "<common.engineUnreachable>",
      details: "Load failed",
    });
  });

  it("reads any other failure's message, else the general one", () => {
    expect(failureText({ data: { message: "quota" } }, t)).toEqual({ description: "quota" });
    expect(failureText({}, t)).toEqual({ description: "<common.requestFailed>" });
  });
});
