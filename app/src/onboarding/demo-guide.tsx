import { Icon } from "@velmor/ui/src/icon/icon";
import { createEffect, createSignal, For, on, onCleanup, Show } from "solid-js";
import { websiteUrl } from "../utils/online-services";
import {
  computeCardPos,
  getTargetRect,
  guideSteps,
  lastStep,
  loadProgress,
  progressKey,
  saveProgress,
  spotlightMargin,
  type Rect,
} from "./demo-guide-rules";

export const guideVideoUrl = `${websiteUrl}/guide`;
const blue = "#3b82f6";

const styles = `
@keyframes guideSlideUp { from { opacity: 0; transform: translateY(8px); } to { opacity: 1; transform: translateY(0); } }
@keyframes guidePulse { 0%, 100% { transform: scale(1); } 50% { transform: scale(1.08); } }
@keyframes guideSpotPulse {
  0%, 100% { box-shadow: 0 0 0 9999px rgba(0, 0, 0, 0.3); }
  50% { box-shadow: 0 0 0 9999px rgba(0, 0, 0, 0.2); }
}
.guide-progress-dot { flex: 1; height: 2px; border: 0; padding: 0; border-radius: 2px; cursor: pointer;
  background: var(--border-weak-base); transition: height 0.15s, background 0.15s; }
.guide-progress-dot.active { background: ${blue}; }
.guide-progress-dot[data-current] { height: 3px; }
.guide-progress-dot:hover { height: 4px; background: #93c5fd; }
`;

/**
 * The twelve-step tour of the workbench: a card beside each element it explains and a pulsing
 * spotlight around that element. Its progress survives reloads until the user closes it.
 */
export function DemoGuide(props: { onClose: () => void; onOpenLink?: (url: string) => void }) {
  const initial = loadProgress();
  const [step, setStep] = createSignal(initial.step);
  const [completed, setCompleted] = createSignal(initial.completed);
  const [expanded, setExpanded] = createSignal(true);
  const [rect, setRect] = createSignal<Rect>();
  const [spotlight, setSpotlight] = createSignal(true);
  const [cardHeight, setCardHeight] = createSignal(200);
  const [viewport, setViewport] = createSignal({ width: window.innerWidth, height: window.innerHeight });
  let card: HTMLDivElement | undefined;

  const current = () => guideSteps[step()];

  function goToStep(index: number) {
    if (index < 0 || index > lastStep) return;
    setStep(index);
    saveProgress(index);
    setExpanded(true);
  }
  function handleNext() {
    if (step() === lastStep) {
      setCompleted(true);
      saveProgress(lastStep + 1);
      setExpanded(true);
      return;
    }
    goToStep(step() + 1);
  }
  function handlePrev() {
    if (step() > 0) goToStep(step() - 1);
  }
  function handleClose() {
    try {
      localStorage.removeItem(progressKey);
    } catch {
      // Nothing stored to forget.
    }
    props.onClose();
  }

  // The target of the step is measured now, after resizes and scrolls, and every 400 ms, since the
  // page under the tour changes without telling it (a session opens, a panel slides in).
  createEffect(() => {
    const selector = completed() ? undefined : current().target;
    if (!selector) return setRect(undefined);
    let frame = 0;
    const measure = () => {
      setViewport({ width: window.innerWidth, height: window.innerHeight });
      setRect(getTargetRect(selector));
    };
    const later = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    measure();
    window.addEventListener("resize", later);
    document.addEventListener("scroll", later, true);
    const timer = setInterval(measure, 400);
    onCleanup(() => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", later);
      document.removeEventListener("scroll", later, true);
      clearInterval(timer);
    });
  });

  createEffect(
    on([step, completed], () => {
      setSpotlight(true);
      const frame = requestAnimationFrame(() => card && setCardHeight(card.offsetHeight || 200));
      onCleanup(() => cancelAnimationFrame(frame));
    }),
  );

  // Using the highlighted element fades the dim layer out; the card stays.
  const onDocumentClick = (event: MouseEvent) => {
    const selector = current().target;
    const target = event.target;
    if (!selector || !(target instanceof Element)) return;
    if (target.closest(selector)) setSpotlight(false);
  };
  document.addEventListener("click", onDocumentClick, true);
  onCleanup(() => document.removeEventListener("click", onDocumentClick, true));

  // A collapsed card comes back by itself.
  createEffect(() => {
    if (expanded()) return;
    const timer = setTimeout(() => setExpanded(true), 2000);
    onCleanup(() => clearTimeout(timer));
  });

  const position = () =>
    expanded() ? computeCardPos(rect(), current().placement, cardHeight(), viewport()) : undefined;
  const openVideo = () => {
    if (props.onOpenLink) props.onOpenLink(guideVideoUrl);
    else window.open(guideVideoUrl, "_blank");
  };

  return (
    <div data-component="demo-guide" data-step={step() + 1} data-completed={completed() ? "" : undefined}>
      <style>{styles}</style>
      <Show when={rect()}>
        {(box) => (
          <div
            data-slot="spotlight"
            data-visible={!completed() && spotlight() && expanded() ? "" : undefined}
            style={{
              position: "fixed",
              inset: "0",
              "z-index": 9998,
              "pointer-events": "none",
              opacity: !completed() && spotlight() && expanded() ? 1 : 0,
              transition: "opacity 0.3s",
            }}
          >
            <div
              style={{
                position: "absolute",
                top: `${box().top - spotlightMargin}px`,
                left: `${box().left - spotlightMargin}px`,
                width: `${box().width + spotlightMargin * 2}px`,
                height: `${box().height + spotlightMargin * 2}px`,
                "border-radius": "10px",
                transition: "all 0.35s ease",
                animation: "guideSpotPulse 2s ease-in-out infinite",
              }}
            />
          </div>
        )}
      </Show>
      <div
        ref={card}
        data-slot="card-container"
        style={{
          position: "fixed",
          "z-index": 10000,
          "pointer-events": "auto",
          transition: "top 0.35s ease, left 0.35s ease",
          ...(position()
            ? { top: `${position()!.top}px`, left: `${position()!.left}px`, width: "300px" }
            : { bottom: "80px", right: "16px" }),
        }}
      >
        <Show
          when={expanded() || completed()}
          fallback={
            <button
              type="button"
              data-action="guide-expand"
              title={`功能引导 ${step() + 1}/12`}
              onClick={() => setExpanded(true)}
              class="flex items-center justify-center rounded-full text-12-medium text-white shadow-lg"
              style={{
                width: "44px",
                height: "44px",
                background: blue,
                animation: "guidePulse 2s ease-in-out infinite",
              }}
            >
              {step() + 1}/12
            </button>
          }
        >
          <div
            data-slot="card"
            class="flex flex-col gap-3 rounded-xl border border-border-weak-base bg-background-base p-4 shadow-lg"
            style={{ width: "300px", animation: "guideSlideUp 0.25s ease" }}
          >
            <div data-slot="card-header" class="flex items-center gap-1.5 text-12-medium text-text-weak">
              <Icon name="models" size="small" />
              <span class="flex-1">{completed() ? "引导完成" : `功能引导 · ${step() + 1}/12`}</span>
              <Show when={!completed()}>
                <button
                  type="button"
                  data-action="guide-collapse"
                  title="收起"
                  class="rounded px-1 hover:bg-surface-raised-base-hover"
                  onClick={() => setExpanded(false)}
                >
                  —
                </button>
              </Show>
              <button
                type="button"
                data-action="guide-close"
                title="关闭引导"
                class="rounded px-1 hover:bg-surface-raised-base-hover"
                onClick={handleClose}
              >
                <Icon name="close-small" size="small" />
              </button>
            </div>
            <Show when={!completed()} fallback={<GuideDone onOpenVideo={openVideo} onStart={handleClose} />}>
              <div data-slot="progress" class="flex items-center gap-1">
                <For each={guideSteps}>
                  {(item, index) => (
                    <button
                      type="button"
                      class="guide-progress-dot"
                      classList={{ active: index() <= step() }}
                      data-current={index() === step() ? "" : undefined}
                      title={item.title}
                      aria-label={item.title}
                      onClick={() => goToStep(index())}
                    />
                  )}
                </For>
              </div>
              <div data-slot="body" class="flex gap-3">
                <div
                  class="flex size-8 shrink-0 items-center justify-center rounded-lg"
                  style={{ background: "rgba(59,130,246,0.12)", color: blue }}
                >
                  <Icon name={current().icon} size="small" />
                </div>
                <div class="flex min-w-0 flex-col gap-1">
                  <h3 data-slot="title" class="text-14-medium text-text-strong">
                    <bdi>{current().title}</bdi>
                  </h3>
                  <p data-slot="description" class="text-13-regular text-text-weak">
                    <bdi>{current().description}</bdi>
                  </p>
                  <Show when={current().tip}>
                    <p data-slot="tip" class="text-12-regular" style={{ color: "#dc2626" }}>
                      <bdi>{current().tip}</bdi>
                    </p>
                  </Show>
                </div>
              </div>
              <div data-slot="footer" class="flex items-center justify-between">
                <Show
                  when={step() > 0}
                  fallback={
                    <button
                      type="button"
                      data-action="guide-skip"
                      class="text-12-regular text-text-weak hover:underline"
                      onClick={handleClose}
                    >
                      跳过引导
                    </button>
                  }
                >
                  <button
                    type="button"
                    data-action="guide-prev"
                    class="text-12-regular text-text-weak hover:underline"
                    onClick={handlePrev}
                  >
                    <bdi>← 上一步</bdi>
                  </button>
                </Show>
                <button
                  type="button"
                  data-action="guide-next"
                  class="rounded-md px-3 py-1.5 text-12-medium text-white"
                  style={{ background: blue }}
                  onClick={handleNext}
                >
                  <bdi>{step() === lastStep ? "完成" : "知道了 →"}</bdi>
                </button>
              </div>
            </Show>
          </div>
        </Show>
      </div>
    </div>
  );
}

function GuideDone(props: { onOpenVideo: () => void; onStart: () => void }) {
  return (
    <div data-slot="done" class="flex flex-col items-center gap-2 text-center">
      <span class="text-[32px]">🎉</span>
      <h3 class="text-14-medium text-text-strong">你已掌握知舟核心功能！</h3>
      <p class="text-13-regular text-text-weak">
        现在可以打开自己的项目，
        <br />
        开始真正的 AI 辅助研究之旅
      </p>
      <button
        type="button"
        data-action="guide-video"
        class="flex items-center gap-1.5 rounded-md px-3 py-1.5 text-12-medium text-white"
        style={{ background: blue }}
        onClick={props.onOpenVideo}
      >
        <span>▶</span>
        <span>观看 1 分钟快速上手视频</span>
      </button>
      <p class="text-12-regular text-text-weak">
        随时点击左下角 <b>?</b> 按钮可重新查看引导
      </p>
      <button
        type="button"
        data-action="guide-start"
        class="text-12-medium text-text-interactive-base hover:underline"
        onClick={props.onStart}
      >
        开始使用 →
      </button>
    </div>
  );
}
