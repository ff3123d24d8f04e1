import { Button } from "@velmor/ui/src/button/button";
import { Icon } from "@velmor/ui/src/icon/icon";
import { createSignal, For, Match, Switch } from "solid-js";

export interface OnboardingProps {
  onOpenDemo: () => Promise<void>;
  onOpenProject: () => void;
  onComplete: () => void;
}

/** The first-run screen: a welcome, then the recommendation to try the demo workspace first. */
export function Onboarding(props: OnboardingProps) {
  const [step, setStep] = createSignal<0 | 1>(0);
  const [preparing, setPreparing] = createSignal(false);

  async function handleOpenDemo() {
    if (preparing()) return;
    setPreparing(true);
    try {
      await props.onOpenDemo();
    } catch (error) {
      console.error("Failed to open demo:", error);
    } finally {
      setPreparing(false);
    }
  }

  return (
    <div
      data-component="onboarding"
      data-step={step()}
      class="flex size-full items-center justify-center overflow-auto"
    >
      <div
        class="flex w-full flex-col items-center text-center"
        style={{ "max-width": "28rem", padding: "0 24px", gap: "32px" }}
      >
        <Switch>
          <Match when={step() === 0}>
            <div data-slot="welcome" class="flex flex-col items-center gap-6">
              <div class="flex flex-col items-center">
                <span
                  class="text-text-strong"
                  style={{ "font-size": "64px", "font-weight": 300, "letter-spacing": "0.08em", "line-height": 1.1 }}
                >
                  知舟
                </span>
                <span
                  class="uppercase text-text-weak"
                  style={{ "font-size": "13px", "font-weight": 500, "letter-spacing": "0.2em", "margin-top": "6px" }}
                >
                  Velmor
                </span>
              </div>
              <div class="flex flex-col gap-2">
                <h1 class="text-20-medium text-text-strong">欢迎使用知舟</h1>
                <p class="text-14-regular text-text-weak">你的全能智能研究伙伴，只为让你专注创新</p>
              </div>
              <Button variant="primary" size="large" data-action="onboarding-start" onClick={() => setStep(1)}>
                开始使用
              </Button>
            </div>
          </Match>
          <Match when={step() === 1}>
            <div data-slot="ready" class="flex flex-col items-center gap-6">
              <div class="flex size-16 items-center justify-center rounded-2xl bg-surface-raised-base text-text-strong">
                <Icon name="models" size={32} />
              </div>
              <div class="flex flex-col gap-2">
                <h1 class="text-20-medium text-text-strong">准备就绪！</h1>
                <p class="text-14-regular text-text-weak">
                  强烈推荐先体验 Demo
                  <br />3 分钟了解知舟的全部核心功能
                </p>
              </div>
              <div class="flex w-full flex-col items-center gap-2" style={{ "max-width": "280px" }}>
                <Button
                  variant="primary"
                  size="large"
                  class="w-full justify-center"
                  data-action="onboarding-demo"
                  disabled={preparing()}
                  icon={preparing() ? undefined : "chevron-double-right"}
                  onClick={() => void handleOpenDemo()}
                >
                  <bdi>{preparing() ? "正在准备..." : "第一次使用：体验 Demo"}</bdi>
                </Button>
                <p class="text-12-regular text-text-weak">打开示例项目，快速掌握 AI 对话、文件预览等功能</p>
                <button
                  type="button"
                  data-action="onboarding-open-project"
                  class="mt-2 text-13-regular text-text-weak hover:text-text-strong"
                  onClick={() => {
                    props.onComplete();
                    props.onOpenProject();
                  }}
                >
                  我之前用过，直接打开项目 →
                </button>
              </div>
            </div>
          </Match>
        </Switch>
        <div data-slot="dots" class="flex items-center gap-2">
          <For each={[0, 1]}>
            {(index) => (
              <span
                class="rounded-full"
                data-current={index === step() ? "" : undefined}
                style={{
                  width: "8px",
                  height: "8px",
                  background: index === step() ? "#3b82f6" : "var(--border-weak-base)",
                  transition: "background-color 200ms",
                }}
              />
            )}
          </For>
        </div>
      </div>
    </div>
  );
}
