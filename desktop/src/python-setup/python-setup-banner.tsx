import {
  createEffect,
  createResource,
  createSignal,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  type Accessor,
  type JSX,
} from "solid-js";
import { commands, type PythonStatus } from "../bindings";
import type { FrameworkPageApi } from "../framework";
import { framework } from "../framework";
import {
  cancelledText,
  neverRemindKey,
  progressEvent,
  rejectionText,
  showSetupDialog,
  showStatusCard,
  storeFile,
  toastShownKey,
  unknownStatus,
  type PythonSetupProgress,
} from "./banner-rules";
import { ErrorBox, ProgressView } from "./progress-view";
import { keyframes, styles } from "./styles";

type StoreHandle = Awaited<ReturnType<NonNullable<FrameworkPageApi["store"]>["load"]>>;

const toastDuration = 3000;

const features = [
  ["📊", "数据分析与可视化（Excel、CSV 自动处理）"],
  ["📄", "智能文档处理（Word、PDF 批量操作）"],
  ["🔬", "学术研究工具（统计分析、文献处理）"],
  ["🤖", "AI 自动编程（Python 脚本生成与执行）"],
] as const;

async function loadStatus(): Promise<PythonStatus> {
  try {
    return await commands.checkPythonStatus();
  } catch (reason) {
    console.error("[PythonSetup] checkPythonStatus failed:", reason);
    return unknownStatus;
  }
}

/** A path with a line-break opportunity after each "/", so a long one wraps between its folders. */
function pathWithBreaks(path: string): JSX.Element {
  return path.split("/").map((part, index) => (index === 0 ? part : ["/", <wbr />, part]));
}

export function PythonSetupBanner(props: { forceShow?: Accessor<boolean> }) {
  const [status, { refetch }] = createResource(loadStatus);
  const [lastProgress, setLastProgress] = createSignal<PythonSetupProgress | null>(null);
  const [installing, setInstalling] = createSignal(false);
  const [cancelling, setCancelling] = createSignal(false);
  const [completed, setCompleted] = createSignal(false);
  const [dismissed, setDismissed] = createSignal(false);
  const [errorText, setErrorText] = createSignal<string | null>(null);
  const [toastVisible, setToastVisible] = createSignal(false);
  const [forceOpen, setForceOpen] = createSignal(false);
  const [store, setStore] = createSignal<StoreHandle | null>(null);
  // The running set-up was cancelled: its own rejection ("Installation cancelled by user") can arrive
  // after the cancellation has finished and must not replace the cancelled text.
  let cancelled = false;

  onMount(() => {
    const style = document.createElement("style");
    style.textContent = keyframes;
    document.head.appendChild(style);
    onCleanup(() => style.remove());

    void (async () => {
      try {
        const handle = await framework().store!.load(storeFile);
        if ((await handle.get<boolean>(neverRemindKey)) === true) setDismissed(true);
        setStore(handle);
      } catch (reason) {
        console.error("[PythonSetup] Failed to load store:", reason);
      }
    })();

    const unlisten = framework().event.listen<PythonSetupProgress>(progressEvent, (event) => {
      const payload = event.payload;
      setLastProgress(payload);
      if (payload.done) setCompleted(true);
      if (payload.stage === "cancelled") {
        cancelled = true;
        setInstalling(false);
        setCancelling(false);
        setErrorText(cancelledText);
      }
    });
    onCleanup(() => void unlisten.then((stop) => stop()).catch(() => undefined));
  });

  // The ready toast, once per store file.
  createEffect(
    on([() => status()?.installed, store], ([installed, handle]) => {
      if (!installed || !handle) return;
      void (async () => {
        if ((await handle.get<boolean>(toastShownKey)) === true) return;
        setToastVisible(true);
        await handle.set(toastShownKey, true);
        await handle.save();
        setTimeout(() => setToastVisible(false), toastDuration);
      })().catch((reason) => console.error("[PythonSetup] Failed to save store:", reason));
    }),
  );

  createEffect(
    on(
      () => props.forceShow?.() ?? false,
      (forced) => {
        if (!forced) return;
        setDismissed(false);
        setErrorText(null);
        setForceOpen(true);
        void refetch();
      },
    ),
  );

  const visibility = () => ({
    status: status(),
    installing: installing(),
    completed: completed(),
    dismissed: dismissed(),
    errorText: errorText(),
    forceOpen: forceOpen(),
  });

  async function handleInstall() {
    setInstalling(true);
    setErrorText(null);
    setCompleted(false);
    setCancelling(false);
    cancelled = false;
    try {
      await commands.setupPythonEnv();
      void refetch();
    } catch (reason) {
      if (!cancelling() && !cancelled) setErrorText(rejectionText(reason));
    } finally {
      setInstalling(false);
      setCancelling(false);
    }
  }

  async function handleCancel() {
    setCancelling(true);
    try {
      await commands.cancelPythonSetup();
      cancelled = true;
      setInstalling(false);
      setErrorText(cancelledText);
    } catch (reason) {
      console.error("Failed to cancel:", reason);
      setErrorText("取消失败");
    }
    setCancelling(false);
  }

  function handleClose() {
    setDismissed(true);
    setForceOpen(false);
    setErrorText(null);
  }

  const handleRemindLater = handleClose;

  function handleNeverRemind() {
    handleClose();
    const handle = store();
    if (!handle) return;
    void handle
      .set(neverRemindKey, true)
      .then(() => handle.save())
      .catch((reason) => console.error("[PythonSetup] Failed to save store:", reason));
  }

  function retry() {
    setErrorText(null);
    void handleInstall();
  }

  return (
    <>
      <Show when={toastVisible()}>
        <div data-component="python-ready-toast" style={styles.toast} onClick={() => setToastVisible(false)}>
          <span>✅</span>
          <span style={{ "font-weight": "600" }}>Python 环境已就绪</span>
          <span style={{ "font-size": "12px", opacity: "0.85" }}>{status()?.version ?? ""}</span>
        </div>
      </Show>

      <Show when={showStatusCard(visibility())}>
        <div data-component="python-status-card" style={styles.layer} onClick={() => setForceOpen(false)}>
          <div style={styles.statusCard} onClick={(event) => event.stopPropagation()}>
            <div style={{ "font-size": "40px" }}>✅</div>
            <h2 style={{ ...styles.title, margin: "8px 0 12px" }}>Python 环境已就绪</h2>
            <p data-slot="version" style={styles.statusLine}>
              版本：{status()?.version ?? "未知"}
            </p>
            <p data-slot="path" style={styles.pathLine}>
              路径：{pathWithBreaks(status()?.python_path ?? "未知")}
            </p>
            <button
              type="button"
              style={{ ...styles.mainButton, "margin-top": "12px" }}
              onClick={() => setForceOpen(false)}
            >
              确定
            </button>
          </div>
        </div>
      </Show>

      <Show when={showSetupDialog(visibility())}>
        <div data-component="python-setup-dialog" data-installing={installing() ? "" : undefined} style={styles.layer}>
          <div role="dialog" aria-modal="true" aria-labelledby="python-setup-title" style={styles.dialog}>
            <header style={styles.header}>
              <div style={styles.tile}>🐍</div>
              <div>
                <h2 id="python-setup-title" style={styles.title}>
                  配置 Python 环境
                </h2>
                <p style={styles.subtitle}>解锁更强大的数据处理能力</p>
              </div>
              <Show when={!installing()}>
                <button type="button" data-slot="close" aria-label="关闭" style={styles.close} onClick={handleClose}>
                  ✕
                </button>
              </Show>
            </header>

            <div style={styles.body}>
              <Show
                when={installing()}
                fallback={
                  <div data-slot="intro">
                    <p style={{ margin: "0" }}>
                      <bdi>安装 Python 环境后，您可以使用以下增强功能：</bdi>
                    </p>
                    <ul style={styles.features}>
                      <For each={features}>
                        {([symbol, label]) => (
                          <li style={styles.feature}>
                            <span>{symbol}</span>
                            <span>{label}</span>
                          </li>
                        )}
                      </For>
                    </ul>
                    <p style={styles.note}>
                      <bdi>
                        不安装也可以正常使用 AI 对话、文件预览等基础功能。安装过程约需 2-5 分钟，不会影响已有环境。
                      </bdi>
                    </p>
                    <Show when={errorText()}>
                      <ErrorBox text={errorText()!} />
                    </Show>
                  </div>
                }
              >
                <ProgressView progress={lastProgress()} error={errorText()} />
              </Show>
            </div>

            <footer style={styles.footer}>
              <Show
                when={installing()}
                fallback={
                  <>
                    <Show
                      when={errorText()}
                      fallback={
                        <>
                          <button type="button" style={styles.button} onClick={handleNeverRemind}>
                            不再提醒
                          </button>
                          <button type="button" style={styles.button} onClick={handleRemindLater}>
                            下次提醒我
                          </button>
                        </>
                      }
                    >
                      <button type="button" style={styles.button} onClick={handleClose}>
                        关闭
                      </button>
                    </Show>
                    <button type="button" data-slot="install" style={styles.mainButton} onClick={retry}>
                      {errorText() ? "重试" : "一键安装 Python"}
                    </button>
                  </>
                }
              >
                <button
                  type="button"
                  data-slot="cancel"
                  disabled={cancelling()}
                  style={cancelling() ? styles.disabledButton : styles.cancelButton}
                  onClick={() => void handleCancel()}
                >
                  <bdi>{cancelling() ? "取消中..." : "取消安装"}</bdi>
                </button>
              </Show>
            </footer>
          </div>
        </div>
      </Show>
    </>
  );
}
