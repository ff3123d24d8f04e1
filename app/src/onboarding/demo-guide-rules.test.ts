import { describe, expect, it } from "vitest";
import { computeCardPos, getTargetRect, guideSteps, loadProgress, progressKey, saveProgress } from "./demo-guide-rules";

const storage = (value: string | null) => ({ getItem: (key: string) => (key === progressKey ? value : null) });
const view = { width: 1200, height: 800 };

describe("stored tour progress", () => {
  it.each([
    [null, 0, false],
    ['{"step":5,"ts":1}', 5, false],
    ['{"step":11}', 11, false],
    ['{"step":12}', 11, true],
    ['{"step":20}', 11, true],
    ['{"step":"3"}', 0, false],
    ['{"ts":4}', 0, false],
    ["not json", 0, false],
    ['{"step":-4}', 0, false],
  ])("%s opens step index %i (completed: %s)", (stored, step, completed) => {
    expect(loadProgress(storage(stored))).toEqual({ step, completed });
  });

  it("saves the step with the time of the save and survives a storage that throws", () => {
    const saved = new Map<string, string>();
    saveProgress(3, { setItem: (key, value) => void saved.set(key, value) }, 42);
    expect(JSON.parse(saved.get(progressKey)!)).toEqual({ step: 3, ts: 42 });
    expect(() =>
      saveProgress(3, {
        setItem: () => {
          throw new Error("quota");
        },
      }),
    ).not.toThrow();
  });
});

describe("the step table", () => {
  it("has twelve steps, the last one without a target in the middle", () => {
    expect(guideSteps).toHaveLength(12);
    expect(guideSteps.filter((step) => !step.target).map((step) => step.placement)).toEqual(["center"]);
    expect(guideSteps[5].tip).toBe("💡 首次使用若未显示模型，请重启应用即可");
  });
});

describe("card placement", () => {
  const h = 200;
  it.each([
    ["top", { top: 600, left: 500, width: 200, height: 40 }, { top: 600 - 22 - h, left: 450 }],
    ["bottom", { top: 100, left: 500, width: 200, height: 40 }, { top: 162, left: 450 }],
    ["left", { top: 300, left: 700, width: 100, height: 100 }, { top: 250, left: 700 - 22 - 300 }],
    ["right", { top: 300, left: 100, width: 100, height: 100 }, { top: 250, left: 222 }],
  ] as const)("%s of the target", (placement, target, expected) => {
    expect(computeCardPos(target, placement, h, view)).toEqual(expected);
  });

  it("keeps the card inside the window on the left and right", () => {
    expect(computeCardPos({ top: 600, left: 0, width: 20, height: 20 }, "top", h, view)?.left).toBe(8);
    expect(computeCardPos({ top: 600, left: 1190, width: 10, height: 20 }, "top", h, view)?.left).toBe(1200 - 308);
  });

  it("moves a card clamped onto a target at the top edge below it", () => {
    const target = { top: 10, left: 500, width: 200, height: 40 };
    // Placed above, the card is clamped to 8 px and would cover the target: it goes under the grown target.
    expect(computeCardPos(target, "top", h, view)).toEqual({ top: 10 + 40 + 8 + 14, left: 450 });
  });

  it("moves an overlapping card above the target when there is no room below", () => {
    const target = { top: 700, left: 0, width: 1200, height: 60 };
    expect(computeCardPos(target, "right", h, view)).toEqual({ top: 700 - 8 - 14 - h, left: 892 });
  });

  it("lets the lower bound win in a window smaller than the card", () => {
    expect(
      computeCardPos({ top: 50, left: 50, width: 10, height: 10 }, "bottom", 500, { width: 200, height: 300 }),
    ).toEqual({ top: 8, left: 8 });
  });

  it("has no position without a target or in the centre", () => {
    expect(computeCardPos(undefined, "top", h, view)).toBeUndefined();
    expect(computeCardPos({ top: 1, left: 1, width: 1, height: 1 }, "center", h, view)).toBeUndefined();
  });
});

describe("target lookup", () => {
  it("measures the first match and ignores missing or empty elements", () => {
    document.body.innerHTML = `<div id="a"></div><div id="b"></div>`;
    const a = document.getElementById("a")!;
    a.getBoundingClientRect = () => ({ top: 1, left: 2, width: 3, height: 4 }) as DOMRect;
    expect(getTargetRect("#a")).toEqual({ top: 1, left: 2, width: 3, height: 4 });
    expect(getTargetRect("#b")).toBeUndefined();
    expect(getTargetRect("#missing")).toBeUndefined();
    expect(getTargetRect(undefined)).toBeUndefined();
  });
});
