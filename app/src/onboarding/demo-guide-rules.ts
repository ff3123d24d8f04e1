// The guided tour's steps, its stored progress and where its card stands beside a target.
import type { IconName } from "@velmor/ui/src/icon/icons";

export type Placement = "top" | "bottom" | "left" | "right" | "center";

/** One stop of the tour; `title`, `description` and `tip` are translation keys. */
export interface GuideStep {
  title: string;
  description: string;
  icon: IconName;
  target?: string;
  placement: Placement;
  tip?: string;
}

const step = (id: string, icon: IconName, placement: Placement, target?: string, tip?: string): GuideStep => ({
  title: `guide.${id}.title`,
  description: `guide.${id}.description`,
  icon,
  target,
  placement,
  tip,
});

// Targets are found by attributes that do not change with the language.
export const guideSteps: readonly GuideStep[] = [
  step("send", "comment", "top", '[data-component="prompt-input"]'),
  step("mention", "brain", "top", '[data-component="prompt-input"]'),
  step("slash", "console", "top", '[data-component="prompt-input"]'),
  step("skills", "brain", "top", 'button[data-action="skills"]'),
  step("voice", "microphone", "left", 'button[data-action="voice"]'),
  step("model", "models", "left", '[data-tour="model-selector"]', "guide.model.tip"),
  step("files", "code-lines", "right", "#sidebar-file-tree-slot"),
  step("newSession", "plus", "bottom", '[data-tour="new-session"]'),
  step("folder", "folder", "bottom", '[data-tour="project-switcher"]'),
  step("plaza", "models", "top", '[data-tour="skills-plaza"]'),
  step("research", "glasses", "bottom", 'button[data-action="research-express"]'),
  step("parallel", "providers", "center"),
];

export const lastStep = guideSteps.length - 1;
export const progressKey = "velmor_demo_guide";
export const cardWidth = 300;
export const cardGap = 14;
export const spotlightMargin = 8;
export const edgeMargin = 8;

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Progress {
  step: number;
  completed: boolean;
}

/** The stored progress; anything unreadable starts the tour at its first step. */
export function loadProgress(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): Progress {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(progressKey) ?? "null");
    const step = (parsed as { step?: unknown } | null)?.step;
    if (typeof step !== "number" || Number.isNaN(step)) return { step: 0, completed: false };
    return { step: Math.max(0, Math.min(Math.floor(step), lastStep)), completed: step > lastStep };
  } catch {
    return { step: 0, completed: false };
  }
}

/** Saves the step index, or `lastStep + 1` once the tour was finished. */
export function saveProgress(step: number, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage, now = Date.now()) {
  try {
    storage?.setItem(progressKey, JSON.stringify({ step, ts: now }));
  } catch {
    // A full or blocked storage only costs the progress across reloads.
  }
}

/** The first element matching `selector`, measured; nothing when it is missing or has no size. */
export function getTargetRect(selector: string | undefined, root: Pick<Document, "querySelector"> = document): Rect | undefined {
  if (!selector) return undefined;
  const element = root.querySelector(selector);
  if (!element) return undefined;
  const box = element.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return undefined;
  return { top: box.top, left: box.left, width: box.width, height: box.height };
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/** Where the card of `cardHeight` stands beside `target` in a window of `view`; nothing for the corner. */
export function computeCardPos(
  target: Rect | undefined,
  placement: Placement,
  cardHeight: number,
  view: { width: number; height: number },
): { top: number; left: number } | undefined {
  if (!target || placement === "center") return undefined;
  const reach = spotlightMargin + cardGap;
  let left = target.left + target.width / 2 - cardWidth / 2;
  let top = 0;
  if (placement === "top") top = target.top - reach - cardHeight;
  else if (placement === "bottom") top = target.top + target.height + reach;
  else {
    top = target.top + target.height / 2 - cardHeight / 2;
    left = placement === "left" ? target.left - reach - cardWidth : target.left + target.width + reach;
  }
  const clampTop = (value: number) => Math.max(edgeMargin, Math.min(value, view.height - cardHeight - edgeMargin));
  left = clamp(left, edgeMargin, view.width - cardWidth - edgeMargin);
  top = clampTop(top);

  const grown = {
    top: target.top - spotlightMargin,
    left: target.left - spotlightMargin,
    bottom: target.top + target.height + spotlightMargin,
    right: target.left + target.width + spotlightMargin,
  };
  const overlaps = left < grown.right && left + cardWidth > grown.left && top < grown.bottom && top + cardHeight > grown.top;
  if (overlaps) {
    const below = view.height - grown.bottom > cardHeight + cardGap;
    top = clampTop(below ? grown.bottom + cardGap : grown.top - cardGap - cardHeight);
  }
  return { top, left };
}
