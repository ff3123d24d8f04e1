// The guided tour's steps, its stored progress and where its card stands beside a target.
import type { IconName } from "@velmor/ui/src/icon/icons";

export type Placement = "top" | "bottom" | "left" | "right" | "center";

export interface GuideStep {
  title: string;
  description: string;
  icon: IconName;
  target?: string;
  placement: Placement;
  tip?: string;
}

export const guideSteps: readonly GuideStep[] = [
  {
    title: "发送消息",
    description: "在下方输入框输入任意问题，试着和 AI 打个招呼",
    icon: "comment",
    target: '[data-component="prompt-input"]',
    placement: "top",
  },
  {
    title: "@ 引用文件",
    description: "输入 @ 可以选择文件，让 AI 读懂文件内容",
    icon: "brain",
    target: '[data-component="prompt-input"]',
    placement: "top",
  },
  {
    title: "斜杠命令",
    description: "输入 / 可以浏览可用命令和已安装的 Skills 技能",
    icon: "console",
    target: '[data-component="prompt-input"]',
    placement: "top",
  },
  {
    title: "Skills 技能",
    description: "点击这里查看和选择已安装的 AI 技能，我们已为你预装了常用技能",
    icon: "brain",
    target: 'button[data-action="skills"]',
    placement: "top",
  },
  {
    title: "语音输入",
    description: "点击麦克风图标，或按下右 Alt 键快速启动语音输入",
    icon: "microphone",
    target: 'button[aria-label="语音输入"]',
    placement: "left",
  },
  {
    title: "切换模型",
    description: "点击底部的模型名称，选择不同的 AI 模型",
    icon: "models",
    target: '[data-tour="model-selector"]',
    placement: "left",
    tip: "💡 首次使用若未显示模型，请重启应用即可",
  },
  {
    title: "预览文件",
    description: "左侧是你的文件目录，和文件夹中的文件一一对应。点击任意文件即可预览",
    icon: "code-lines",
    target: "#sidebar-file-tree-slot",
    placement: "right",
  },
  {
    title: "新建对话",
    description: "点击 + 按钮创建新对话，每个对话保持独立上下文",
    icon: "plus",
    target: '[data-tour="new-session"]',
    placement: "bottom",
  },
  {
    title: "工作目录",
    description: "点击顶部项目名，可以添加和切换不同的工作目录",
    icon: "folder",
    target: '[data-tour="project-switcher"]',
    placement: "bottom",
  },
  {
    title: "Skills 广场",
    description: "浏览和安装各种 AI 技能扩展，增强知舟的能力",
    icon: "models",
    target: '[data-tour="skills-plaza"]',
    placement: "top",
  },
  {
    title: "研究速递",
    description: "每日推送与你研究方向相关的最新论文，点击即可查看今日推荐",
    icon: "glasses",
    target: 'button[aria-label="研究速递"]',
    placement: "bottom",
  },
  {
    title: "并行运行",
    description: "知舟支持多项目同时运行，互不干扰。你可以同时处理论文、数据和汇报，效率加倍！",
    icon: "providers",
    placement: "center",
  },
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
export function saveProgress(
  step: number,
  storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage,
  now = Date.now(),
) {
  try {
    storage?.setItem(progressKey, JSON.stringify({ step, ts: now }));
  } catch {
    // A full or blocked storage only costs the progress across reloads.
  }
}

/** The first element matching `selector`, measured; nothing when it is missing or has no size. */
export function getTargetRect(
  selector: string | undefined,
  root: Pick<Document, "querySelector"> = document,
): Rect | undefined {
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
  const overlaps =
    left < grown.right && left + cardWidth > grown.left && top < grown.bottom && top + cardHeight > grown.top;
  if (overlaps) {
    const below = view.height - grown.bottom > cardHeight + cardGap;
    top = clampTop(below ? grown.bottom + cardGap : grown.top - cardGap - cardHeight);
  }
  return { top, left };
}
