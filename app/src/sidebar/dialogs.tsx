import { Button } from "@velmor/ui/src/button";
import { Avatar, TextField } from "@velmor/ui/src/controls";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { isolateText } from "@velmor/ui/src/helpers";
import { Icon } from "@velmor/ui/src/icon";
import { showToast } from "@velmor/ui/src/toast";
import { createSignal, For, Show } from "solid-js";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { getAvatarColors, type LocalProject } from "../context/layout/layout";
import { avatarColors } from "../context/layout/layout-rules";
import { useLanguage } from "../i18n";
import { lastSegment } from "./project-icon";
import { errorMessage, type SessionRef } from "./session-ops";

export function DialogDeleteSession(props: {
  session: SessionRef;
  deleteSession: (session: SessionRef) => Promise<boolean>;
}) {
  const dialog = useDialog();
  const language = useLanguage();
  return (
    <Dialog title={language.t("session.delete.title")} fit>
      <div data-component="dialog-delete-session" class="flex flex-col gap-4 px-5 pb-5">
        <p class="text-14-regular">
          {language.t("session.delete.confirm", { name: isolateText(props.session.title ?? "") })}
        </p>
        <div class="flex justify-end gap-2">
          <Button size="large" variant="ghost" onClick={() => dialog.close()}>
            {language.t("common.cancel")}
          </Button>
          <Button
            size="large"
            variant="primary"
            data-action="session-delete-confirm"
            onClick={async () => {
              await props.deleteSession(props.session);
              dialog.close();
            }}
          >
            {language.t("session.delete.button")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

export function DialogEditProject(props: { project: LocalProject }) {
  const dialog = useDialog();
  const language = useLanguage();
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const folder = lastSegment(props.project.worktree);
  const [name, setName] = createSignal(props.project.name || folder);
  const [color, setColor] = createSignal(props.project.icon?.color || "pink");
  const [image, setImage] = createSignal(props.project.icon?.override || "");
  const [startup, setStartup] = createSignal(props.project.commands?.start || "");
  const [saving, setSaving] = createSignal(false);
  const [dragOver, setDragOver] = createSignal(false);
  let input: HTMLInputElement | undefined;

  function take(file: File | undefined) {
    if (!file || !file.type.startsWith("image/")) return;
    const reader = new FileReader();
    reader.onload = () => typeof reader.result === "string" && setImage(reader.result);
    reader.readAsDataURL(file);
  }

  async function submit(event: Event) {
    event.preventDefault();
    setSaving(true);
    const trimmed = name().trim();
    const finalName = trimmed === folder ? "" : trimmed;
    const script = startup().trim();
    try {
      if (props.project.id && props.project.id !== "global") {
        await globalSDK.client.project.update({
          projectID: props.project.id,
          directory: props.project.worktree,
          name: finalName,
          icon: { color: color(), override: image() },
          commands: { start: script },
        });
        globalSync.project.icon(props.project.worktree, image() || undefined);
      } else {
        globalSync.project.meta(props.project.worktree, {
          name: finalName,
          icon: { color: color(), override: image() || undefined },
          commands: { start: script || undefined },
        });
      }
      dialog.close();
    } catch (error) {
      showToast({
        variant: "error",
        title: language.t("common.requestFailed"),
        description: errorMessage(error, language.t("common.requestFailed")),
      });
    } finally {
      setSaving(false);
    }
  }

  return (
    <Dialog title={language.t("dialog.project.edit.title")} class="max-w-[480px]" fit>
      <form data-component="dialog-edit-project" class="flex flex-col gap-5 px-5 pb-5" onSubmit={submit}>
        <TextField
          autofocus
          label={language.t("dialog.project.edit.name")}
          placeholder={folder}
          value={name()}
          onChange={setName}
        />
        <div class="flex flex-col gap-2">
          <span class="text-12-medium">{language.t("dialog.project.edit.icon")}</span>
          <div class="flex items-center gap-4">
            <button
              type="button"
              data-slot="icon-box"
              class="group relative flex size-16 items-center justify-center overflow-hidden rounded-lg border border-border-weak-base"
              classList={{ "ring-2 ring-border-interactive-base": dragOver() }}
              onClick={() => (image() ? setImage("") : input?.click())}
              onDragOver={(event) => {
                event.preventDefault();
                setDragOver(true);
              }}
              onDragLeave={() => setDragOver(false)}
              onDrop={(event) => {
                event.preventDefault();
                setDragOver(false);
                take(event.dataTransfer?.files?.[0]);
              }}
            >
              <Show
                when={image()}
                fallback={
                  <Avatar
                    fallback={name() || folder}
                    background={getAvatarColors(color()).background}
                    foreground={getAvatarColors(color()).foreground}
                    class="size-16 text-[32px]"
                  />
                }
              >
                <img src={image()} alt={language.t("dialog.project.edit.icon.alt")} class="size-full object-cover" />
              </Show>
              <span class="absolute inset-0 hidden items-center justify-center bg-black/50 text-white group-hover:flex">
                <Icon name={image() ? "trash" : "cloud-upload"} />
              </span>
            </button>
            <input
              id="icon-upload"
              ref={input}
              type="file"
              accept="image/*"
              class="hidden"
              onChange={(event) => take(event.currentTarget.files?.[0])}
            />
            <div class="flex flex-col text-12-regular text-text-weak">
              <span>{language.t("dialog.project.edit.icon.hint")}</span>
              <span>{language.t("dialog.project.edit.icon.recommended")}</span>
            </div>
          </div>
        </div>
        <Show when={!image()}>
          <div class="flex flex-col gap-2">
            <span class="text-12-medium">{language.t("dialog.project.edit.color")}</span>
            <div class="flex gap-2">
              <For each={avatarColors}>
                {(choice) => (
                  <button
                    type="button"
                    class="flex size-10 items-center justify-center rounded-lg"
                    classList={{ "outline outline-2 outline-border-interactive-base": color() === choice }}
                    aria-label={language.t("dialog.project.edit.color.select", { color: choice })}
                    aria-pressed={color() === choice}
                    onClick={() => setColor(choice)}
                  >
                    <Avatar
                      fallback={name() || folder}
                      background={getAvatarColors(choice).background}
                      foreground={getAvatarColors(choice).foreground}
                      class="size-8"
                    />
                  </button>
                )}
              </For>
            </div>
          </div>
        </Show>
        <TextField
          multiline
          spellcheck={false}
          label={language.t("dialog.project.edit.worktree.startup")}
          description={language.t("dialog.project.edit.worktree.startup.description")}
          placeholder={language.t("dialog.project.edit.worktree.startup.placeholder")}
          class="font-mono max-h-40"
          value={startup()}
          onChange={setStartup}
        />
        <div class="flex justify-end gap-2">
          <Button size="large" variant="ghost" onClick={() => dialog.close()}>
            {language.t("common.cancel")}
          </Button>
          <Button size="large" variant="primary" type="submit" disabled={saving()}>
            {saving() ? language.t("common.saving") : language.t("common.save")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
