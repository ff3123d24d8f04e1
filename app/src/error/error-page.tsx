import { Button } from "@velmor/ui/src/button";
import { TextField } from "@velmor/ui/src/controls/text-field";
import { createSignal, Show } from "solid-js";
import { Splash } from "../components/splash";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { formatError } from "./format-error";

export const feedbackUrl = "https://velmor.app/feedback";

/** What replaces the whole page when a component fails while it renders. */
export function ErrorPage(props: { error: unknown }) {
  const platform = usePlatform();
  const language = useLanguage();
  const [checking, setChecking] = createSignal(false);
  const [version, setVersion] = createSignal<string>();
  const [installing, setInstalling] = createSignal(false);
  const [installError, setInstallError] = createSignal<string>();

  async function checkForUpdates() {
    if (!platform.checkUpdate) return;
    setChecking(true);
    const result = await platform.checkUpdate().catch(() => ({ updateAvailable: false as const }));
    setChecking(false);
    if (result.updateAvailable && result.version) setVersion(result.version);
  }

  // A failed install is said on the page; the button stays so the user can try again.
  async function installUpdate() {
    if (!platform.update || !platform.restart) return;
    setInstalling(true);
    setInstallError(undefined);
    try {
      await platform.update();
      await platform.restart();
    } catch (error) {
      setInstallError(language.t("error.page.action.updateFailed", { error: errorText(error) }));
    } finally {
      setInstalling(false);
    }
  }

  return (
    <div data-component="error-page" class="flex min-h-0 w-full flex-1 flex-col items-center justify-center gap-6 p-6">
      <Splash class="w-16 opacity-20" />
      <div class="flex flex-col items-center gap-1 text-center">
        <h1 data-slot="title" class="text-16-medium">
          {language.t("error.page.title")}
        </h1>
        <p data-slot="description" class="text-14-regular text-text-weak">
          {language.t("error.page.description")}
        </p>
      </div>
      <TextField
        label={language.t("error.page.details.label")}
        hideLabel
        readOnly
        copyable
        multiline
        value={formatError(props.error, language.t)}
        class="w-full max-w-2xl font-mono text-12-regular max-h-96"
      />
      <div class="flex items-center gap-3">
        <Button size="large" data-action="error-restart" onClick={() => void platform.restart()}>
          {language.t("error.page.action.restart")}
        </Button>
        <Show when={platform.checkUpdate}>
          <Show
            when={version()}
            fallback={
              <Button size="large" variant="ghost" disabled={checking()} onClick={() => void checkForUpdates()}>
                {checking() ? language.t("error.page.action.checking") : language.t("error.page.action.checkUpdates")}
              </Button>
            }
          >
            {(found) => (
              <Button
                size="large"
                data-action="error-update"
                disabled={installing()}
                onClick={() => void installUpdate()}
              >
                {language.t("error.page.action.updateTo", { version: found() })}
              </Button>
            )}
          </Show>
        </Show>
      </div>
      <Show when={installError()}>
        {(text) => (
          <p data-slot="update-error" role="alert" class="text-12-regular text-text-on-critical-base">
            {text()}
          </p>
        )}
      </Show>
      <p class="text-12-regular text-text-weak">
        {language.t("error.page.report.prefix")}{" "}
        <button type="button" class="underline" onClick={() => platform.openLink(feedbackUrl)}>
          反馈问题
        </button>
      </p>
      <Show when={platform.version}>
        <p data-slot="version" class="text-12-regular text-text-weak">
          {language.t("error.page.version", { version: platform.version })}
        </p>
      </Show>
    </div>
  );
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}
