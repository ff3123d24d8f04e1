import { For } from "solid-js";

import { useLanguage } from "../i18n";

const sections = [
  ["📁", "safety.files.title", "safety.files.text"],
  ["📋", "safety.disclaimer.title", "safety.disclaimer.text"],
  ["🔒", "safety.privacy.title", "safety.privacy.text"],
] as const;

/**
 * Shown once per folder before it is first opened, naming the folders it is about. `onDecline` exists
 * only for folders that came from outside the app.
 */
export function SafetyNotice(props: { directories: readonly string[]; onConfirm: () => void; onDecline?: () => void }) {
  const language = useLanguage();
  return (
    <div
      data-component="safety-notice"
      class="fixed inset-0 z-[100] flex items-center justify-center"
      style={{ background: "rgba(0,0,0,0.5)", "backdrop-filter": "blur(2px)" }}
    >
      <div class="flex flex-col gap-4 rounded-xl bg-background-base p-6 shadow-lg" style={{ width: "440px", "max-width": "90vw" }}>
        <div class="flex flex-col items-center gap-1 text-center">
          <span class="text-[32px]">⚠️</span>
          <h2 class="text-16-medium">{language.t("safety.title")}</h2>
          <p class="text-12-regular text-text-weak">{language.t("safety.subtitle")}</p>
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
          {([icon, title, text]) => (
            <section class="flex flex-col gap-1">
              <h3 class="text-14-medium">{`${icon} ${language.t(title)}`}</h3>
              <p class="text-13-regular text-text-weak">{language.t(text)}</p>
            </section>
          )}
        </For>
        <button
          type="button"
          data-action="safety-confirm"
          class="safety-confirm rounded-lg px-4 py-2 text-14-medium text-white"
          onClick={() => props.onConfirm()}
        >
          {language.t("safety.confirm")}
        </button>
        {props.onDecline && (
          <button type="button" data-action="safety-decline" class="text-12-regular text-text-weak underline" onClick={() => props.onDecline?.()}>
            {language.t("common.cancel")}
          </button>
        )}
      </div>
    </div>
  );
}
