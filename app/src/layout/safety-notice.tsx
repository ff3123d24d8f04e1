import { isTabKey } from "@velmor/ui/src/helpers/misc";
import { For, onCleanup, onMount } from "solid-js";

const sections = [
  [
    "📁 文件操作提醒",
    "知舟在执行删除、修改等文件操作前，会先征得您的确认。请仔细阅读每次操作提示，确认无误后再点击允许。",
  ],
  [
    "📋 免责声明",
    "知舟是 AI 辅助工具，可能产生不准确的结果。对于因 AI 操作导致的文件丢失或修改，请自行做好备份。建议在重要项目中启用版本控制（如 Git）。",
  ],
  [
    "🔒 隐私与数据安全",
    "知舟不会主动收集您的文件数据。但您的对话内容和引用的文件片段会发送至第三方 AI 模型服务商进行处理。请勿在对话中输入高度敏感的个人信息或机密数据。",
  ],
] as const;

/**
 * Shown once per folder before it is first opened, naming the folders it is about. `onDecline` exists
 * only for folders that came from outside the app.
 */
export function SafetyNotice(props: { directories: readonly string[]; onConfirm: () => void; onDecline?: () => void }) {
  let card: HTMLDivElement | undefined;
  let confirm: HTMLButtonElement | undefined;
  // The notice is the only way on, so the keyboard stays on its buttons: it starts on the confirmation,
  // and Tab goes round them instead of on to the page hidden behind the overlay.
  const keepFocus = (event: KeyboardEvent) => {
    if (!isTabKey(event) || !card) return;
    const buttons = [...card.querySelectorAll<HTMLButtonElement>("button")];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? buttons[0] : buttons[(at + step + buttons.length) % buttons.length];
    event.preventDefault();
    event.stopPropagation();
    next?.focus();
  };
  onMount(() => {
    confirm?.focus();
    document.addEventListener("keydown", keepFocus, true);
  });
  onCleanup(() => document.removeEventListener("keydown", keepFocus, true));
  return (
    <div
      data-component="safety-notice"
      class="fixed inset-0 z-[100] flex items-center justify-center"
      style={{ background: "rgba(0,0,0,0.5)", "backdrop-filter": "blur(2px)" }}
    >
      <div
        ref={card}
        class="flex flex-col gap-4 rounded-xl bg-background-base p-6 shadow-lg"
        style={{ width: "440px", "max-width": "90vw" }}
      >
        <div class="flex flex-col items-center gap-1 text-center">
          <span class="text-[32px]">⚠️</span>
          <h2 class="text-16-medium">使用须知</h2>
          <p class="text-12-regular text-text-weak">首次打开此目录，请阅读以下提醒</p>
        </div>
        <ul data-slot="directories" class="flex flex-col gap-1 rounded-lg border border-border-weak-base px-3 py-2">
          <For each={props.directories}>
            {(directory) => (
              <li data-slot="directory" class="select-text break-words font-mono text-12-regular" title={directory}>
                {/* A long path wraps after a separator rather than inside a name. */}
                <For each={directory.split(/(?<=[\\/])/)}>
                  {(piece) => (
                    <>
                      {piece}
                      <wbr />
                    </>
                  )}
                </For>
              </li>
            )}
          </For>
        </ul>
        <For each={sections}>
          {([title, text]) => (
            <section class="flex flex-col gap-1">
              <h3 class="text-14-medium">{title}</h3>
              <p class="text-13-regular text-text-weak">{text}</p>
            </section>
          )}
        </For>
        <button
          ref={confirm}
          type="button"
          data-action="safety-confirm"
          class="safety-confirm rounded-lg px-4 py-2 text-14-medium text-white"
          onClick={() => props.onConfirm()}
        >
          知道了，开始使用
        </button>
        {props.onDecline && (
          <button
            type="button"
            data-action="safety-decline"
            class="text-12-regular text-text-weak underline"
            onClick={() => props.onDecline?.()}
          >
            取消
          </button>
        )}
      </div>
    </div>
  );
}
