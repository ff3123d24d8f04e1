// "Toggle review" brings the review into view when the session has changes: a panel that shows the
// file tabs switches to the review instead of closing, and a closed panel opens on it.

export type TreeTab = "all" | "changes";

export interface PanelState {
  opened: boolean;
  tab: TreeTab;
}

/** The side panel after "Toggle review". */
export function toggleReview(panel: PanelState, hasChanges: boolean): PanelState {
  if (!panel.opened) return { opened: true, tab: hasChanges ? "changes" : panel.tab };
  if (hasChanges && panel.tab !== "changes") return { opened: true, tab: "changes" };
  return { opened: false, tab: panel.tab };
}
