import { describe, expect, it } from "vitest";
import { lastBefore, redoStep, undoTarget } from "./revert";

const ids = ["msg_a", "msg_c", "msg_e"];

describe("undo and redo targets", () => {
  it.each([
    [undefined, "msg_e"], // no revert point: the last message
    ["msg_e", "msg_c"],
    ["msg_d", "msg_c"], // a revert point between messages
    ["msg_a", undefined], // nothing before the first
  ])("undo from revert point %s targets %s", (revert, target) => expect(undoTarget(ids, revert)).toBe(target));

  it("gives no undo target for an empty session", () => expect(undoTarget([], undefined)).toBeUndefined());

  it.each([
    [undefined, undefined],
    ["msg_a", { kind: "revert", target: "msg_c", active: "msg_a" }],
    ["msg_c", { kind: "revert", target: "msg_e", active: "msg_c" }],
    ["msg_e", { kind: "unrevert", active: "msg_e" }],
  ])("redo from revert point %s is %j", (revert, step) => expect(redoStep(ids, revert)).toEqual(step));

  it("finds the message before another", () => {
    expect([lastBefore(ids, "msg_c"), lastBefore(ids, "msg_a")]).toEqual(["msg_a", undefined]);
  });
});
