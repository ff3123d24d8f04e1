import { describe, expect, it } from "vitest";
import { forkRows } from "./dialog-fork-rules";

describe("fork rows", () => {
  it("lists user prompts newest first, skipping synthetic-only ones, line breaks as blanks, cut at 200", () => {
    const messages = [
      { id: "m1", role: "user", time: { created: 1 } },
      { id: "m2", role: "assistant", time: { created: 2 } },
      { id: "m3", role: "user", time: { created: 3 } },
      { id: "m4", role: "user", time: { created: 4 } },
    ];
    const parts: Record<string, Array<{ type: string; text?: string; synthetic?: boolean; ignored?: boolean }>> = {
      m1: [{ type: "file" }, { type: "text", text: "first\nline" }],
      m2: [{ type: "text", text: "answer" }],
      m3: [
        { type: "text", text: "only synthetic", synthetic: true },
        { type: "text", text: "ignored", ignored: true },
      ],
      m4: [{ type: "text", text: "x".repeat(250) }],
    };
    const rows = forkRows(
      messages,
      (id) => parts[id],
      (date) => String(date.getTime()),
    );
    expect(rows).toEqual([
      { id: "m4", text: "x".repeat(200), time: "4" },
      { id: "m1", text: "first line", time: "1" },
    ]);
    expect(forkRows(undefined, () => undefined)).toEqual([]);
  });
});
