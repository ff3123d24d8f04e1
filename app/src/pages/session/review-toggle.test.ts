import { describe, expect, it } from "vitest";

import { toggleReview, type PanelState } from "./review-toggle";

describe("Toggle review", () => {
  it.each<[string, PanelState, boolean, PanelState]>([
    ["a closed panel opens on the review", { opened: false, tab: "all" }, true, { opened: true, tab: "changes" }],
    ["a panel on the file tabs shows the review", { opened: true, tab: "all" }, true, { opened: true, tab: "changes" }],
    ["a panel on the review closes", { opened: true, tab: "changes" }, true, { opened: false, tab: "changes" }],
    [
      "without changes a closed panel opens as it was",
      { opened: false, tab: "all" },
      false,
      { opened: true, tab: "all" },
    ],
    ["without changes an open panel closes", { opened: true, tab: "all" }, false, { opened: false, tab: "all" }],
  ])("%s", (_, panel, hasChanges, next) => expect(toggleReview(panel, hasChanges)).toEqual(next));
});
