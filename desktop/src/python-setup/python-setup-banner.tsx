import { createEffect, createResource, createSignal, For, on, onCleanup, onMount, Show, type Accessor } from "solid-js";
import { useLanguage } from "@velmor/app/src/i18n";

import { commands, type PythonStatus } from "../bindings";
import type { FrameworkPageApi } from "../framework";
import { framework } from "../framework";
import {
  cancelledKey,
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
  ["📊", "python.setup.feature.data"],
  ["📄", "python.setup.feature.documents"],
  ["🔬", "python.setup.feature.research"],
  ["🤖", "python.setup.feature.coding"],
] as const;

async function loadStatus(): Promise<PythonStatus> {
  try {
    return await commands.checkPythonStatus();
  } catch (reason) {
    console.error("[PythonSetup] checkPythonStatus failed:", reason);
    return unknownStatus;
  }
}

export function PythonSetupBanner(props: { forceShow?: Accessor<boolean> }) {
  const language = useLanguage();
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
        setInstalling(false);
        setCancelling(false);
        setErrorText(language.t(cancelledKey));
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
    try {
      await commands.setupPythonEnv();
      void refetch();
    } catch (reason) {
      if (!cancelling()) setErrorText(rejectionText(reason, language.t("python.setup.failed")));
    } finally {
      setInstalling(false);
      setCancelling(false);
    }
  }

  async function handleCancel() {
    setCancelling(true);
    try {
      await commands.cancelPythonSetup();
      setInstalling(false);
      setErrorText(language.t(cancelledKey));
    } catch (reason) {
      console.error("Failed to cancel:", reason);
      setErrorText(language.t("python.setup.cancelFailed"));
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
          <span style={{ "font-weight": "600" }}>{language.t("python.setup.ready")}</span>
          <span style={{ "font-size": "12px", opacity: "0.85" }}>{status()?.version ?? ""}</span>
        </div>
      </Show>

      <Show when={showStatusCard(visibility())}>
        <div data-component="python-status-card" style={styles.layer} onClick={() => setForceOpen(false)}>
          <div style={styles.statusCard} onClick={(event) => event.stopPropagation()}>
            <div style={{ "font-size": "40px" }}>✅</div>
            <h2 style={{ ...styles.title, margin: "8px 0 12px" }}>{language.t("python.setup.ready")}</h2>
            <p data-slot="version" style={styles.statusLine}>
              {language.t("python.setup.version", { version: status()?.version ?? language.t("python.setup.unknown") })}
            </p>
            <p data-slot="path" style={styles.statusLine}>
              {language.t("python.setup.path", { path: status()?.python_path ?? language.t("python.setup.unknown") })}
            </p>
            <button type="button" style={{ ...styles.mainButton, "margin-top": "12px" }} onClick={() => setForceOpen(false)}>
              {language.t("python.setup.ok")}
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
                  {language.t("python.setup.title")}
                </h2>
                <p style={styles.subtitle}>{language.t("python.setup.subtitle")}</p>
              </div>
              <Show when={!installing()}>
                <button type="button" data-slot="close" aria-label={language.t("common.close")} style={styles.close} onClick={handleClose}>
                  ✕
                </button>
              </Show>
            </header>

            <div style={styles.body}>
              <Show
                when={installing()}
                fallback={
                  <div data-slot="intro">
                    <p style={{ margin: "0" }}>{language.t("python.setup.intro")}</p>
                    <ul style={styles.features}>
                      <For each={features}>
                        {([symbol, label]) => (
                          <li style={styles.feature}>
                            <span>{symbol}</span>
                            <span>{language.t(label)}</span>
                          </li>
                        )}
                      </For>
                    </ul>
                    <p style={styles.note}>
                      {language.t("python.setup.note")}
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
                            {language.t("python.setup.neverRemind")}
                          </button>
                          <button type="button" style={styles.button} onClick={handleRemindLater}>
                            {language.t("python.setup.remindLater")}
                          </button>
                        </>
                      }
                    >
                      <button type="button" style={styles.button} onClick={handleClose}>
                        {language.t("common.close")}
                      </button>
                    </Show>
                    <button type="button" data-slot="install" style={styles.mainButton} onClick={retry}>
                      {errorText() ? language.t("python.setup.retry") : language.t("python.setup.install")}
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
                  {cancelling() ? language.t("python.setup.cancelling") : language.t("python.setup.cancel")}
                </button>
              </Show>
            </footer>
          </div>
        </div>
      </Show>
    </>
  );
}
