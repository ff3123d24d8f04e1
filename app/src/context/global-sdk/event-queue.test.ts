import { describe, expect, it } from "vitest";
import { coalescingKey, type ServerEvent } from "./event-queue";

const stub = { id: "prt_1", messageID: "msg_1", type: "text" };

describe("coalescing of part updates", () => {
  it.each<[string, ServerEvent, boolean]>([
    [
      "a whole part stands in for earlier ones",
      { type: "message.part.updated", properties: { part: { ...stub, text: "ab" } } },
      true,
    ],
    [
      "a whole part with its last delta still does",
      { type: "message.part.updated", properties: { part: { ...stub, text: "ab" }, delta: "b" } },
      true,
    ],
    [
      "a delta never does: it adds to what came before",
      { type: "message.part.updated", properties: { part: stub, field: "text", delta: "b", offset: 1 } },
      false,
    ],
  ])("%s", (_name, event, keyed) => expect(coalescingKey("/a", event) !== undefined).toBe(keyed));
});
