import { describe, expect, it, vi } from "vitest";

import { makePreviewer } from "./select";

describe("select highlight preview", () => {
  it("starts one preview per option, ends the last on a change and on stop", () => {
    const ended: string[] = [];
    const onHighlight = vi.fn((option: string) => () => void ended.push(option));
    const previewer = makePreviewer<string>(
      (option) => option,
      () => onHighlight,
    );
    previewer.preview("dark");
    previewer.preview("dark");
    previewer.preview("dark");
    expect(onHighlight).toHaveBeenCalledTimes(1);
    previewer.preview("light");
    expect(ended).toEqual(["dark"]);
    previewer.stop();
    expect(ended).toEqual(["dark", "light"]);
    previewer.preview("light");
    expect(onHighlight).toHaveBeenCalledTimes(3);
  });

  it("does nothing without onHighlight", () => {
    const previewer = makePreviewer<string>(
      (option) => option,
      () => undefined,
    );
    expect(() => previewer.preview("dark")).not.toThrow();
  });
});
