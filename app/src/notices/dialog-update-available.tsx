import { Button } from "@velmor/ui/src/button";
import { Dialog } from "@velmor/ui/src/dialog";
import { Markdown } from "@velmor/ui/src/markdown";
import { Show } from "solid-js";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";

/** Offers an update that the periodic check found; the caller decides what the buttons do. */
export function DialogUpdateAvailable(props: {
  version: string;
  body?: string;
  onInstall: () => void;
  onDismiss: () => void;
}) {
  const language = useLanguage();
  const platform = usePlatform();
  return (
    <Dialog size="normal" class="max-w-[520px]">
      <div data-component="dialog-update-available" class="flex flex-col gap-4 p-5">
        <div class="flex items-center gap-4">
          <img src="/favicon-96x96-v3.png" alt="App icon" class="size-16 rounded-xl" />
          <div class="flex flex-col gap-1">
            <h2 class="text-16-medium">
              <bdi>{language.t("dialog.update.title")}</bdi>
            </h2>
            <p class="text-13-regular text-text-weak">
              <bdi>
                {language.t("dialog.update.description", {
                  version: props.version || "Unknown",
                  currentVersion: platform.version || "Unknown",
                })}
              </bdi>
            </p>
          </div>
        </div>
        <Show when={props.body}>
          <div class="flex flex-col gap-1">
            <h3 class="text-11-medium uppercase tracking-wider text-text-weak">
              <bdi>{language.t("dialog.update.releaseNotes")}</bdi>
            </h3>
            <div
              data-slot="release-notes"
              class="max-h-60 overflow-y-auto rounded-md border border-border-weak-base p-3 text-12-regular"
            >
              <Markdown text={props.body ?? ""} />
            </div>
          </div>
        </Show>
        <div class="flex justify-end gap-2">
          <Button size="small" variant="ghost" onClick={() => props.onDismiss()}>
            {language.t("dialog.update.action.later")}
          </Button>
          <Button size="small" variant="primary" data-action="update-install" onClick={() => props.onInstall()}>
            {language.t("dialog.update.action.install")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
