import { useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon/icon";
import { showToast } from "@velmor/ui/src/toast";
import { For, Show } from "solid-js";
import { createStore } from "solid-js/store";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { messageOf } from "./skills-filter";
import type { SkillsPlazaClient } from "./skills-plaza-client";
import { FolderError, getSubmitter, packNativeFolder, packPickedFiles, validateSubmission, type NativeFs, type PackedFolder, type PickedFile } from "./submit-rules";

/** The Submit tab's form; it lives in the dialog so switching tabs keeps what was entered. */
export function createSubmitForm() {
  return createStore({ name: "", description: "", scenario: "", content: "", fileName: "", files: [] as string[], submitting: false, error: "" });
}

type SubmitForm = ReturnType<typeof createSubmitForm>;

function shellFs(): NativeFs | undefined {
  return window.__FRAMEWORK__?.fs;
}

export function SkillsSubmit(props: { form: SubmitForm; client: SkillsPlazaClient }) {
  const [form, setForm] = props.form;
  const platform = usePlatform();
  const dialog = useDialog();
  const language = useLanguage();
  let folderInput: HTMLInputElement | undefined;

  function take(packed: PackedFolder) {
    setForm({ content: packed.content, fileName: packed.fileName, files: packed.files, error: "" });
    if (packed.frontmatter.name && !form.name) setForm("name", packed.frontmatter.name);
    if (packed.frontmatter.description !== undefined) setForm("description", packed.frontmatter.description);
  }

  async function readSkillFolderNative(folder: string) {
    const fs = shellFs();
    try {
      if (!fs) throw new Error("The file system is not available");
      take(await packNativeFolder(fs, folder));
    } catch (error) {
      if (error instanceof FolderError) return void setForm("error", language.t(error.message));
      console.error("Reading the skill folder failed:", error);
      setForm("error", language.t("skills.submit.error.read", { message: error instanceof Error ? error.message : String(error) }));
    }
  }

  async function handleFolderUpload(files: readonly PickedFile[]) {
    try {
      const packed = await packPickedFiles(files);
      if (packed) take(packed);
    } catch (error) {
      setForm("error", language.t(error instanceof FolderError ? error.message : "skills.submit.error.readRetry"));
    }
  }

  async function handleFolderSelect() {
    if (!platform.openDirectoryPickerDialog) return folderInput?.click();
    const choice = await platform.openDirectoryPickerDialog({ title: language.t("skills.submit.folder.pickTitle") }).catch(() => null);
    if (!choice || (Array.isArray(choice) && choice.length !== 1)) return;
    await readSkillFolderNative(Array.isArray(choice) ? choice[0] : choice);
  }

  async function handleSubmit(event: SubmitEvent) {
    event.preventDefault();
    const problem = validateSubmission(form);
    if (problem) return void setForm("error", language.t(problem));
    setForm({ submitting: true, error: "" });
    try {
      await props.client.create({
        name: form.name.trim(),
        description: form.description.trim(),
        scenario: form.scenario.trim(),
        content: form.content,
        submitter: getSubmitter() || "anonymous",
        tags: [],
      });
      showToast({ description: language.t("skillsPlaza.submit.success") });
      dialog.close();
    } catch (error) {
      setForm("error", messageOf(error) ?? language.t("skillsPlaza.submit.error"));
    } finally {
      setForm("submitting", false);
    }
  }

  const field = "w-full rounded-md border border-border-weak-base bg-surface-raised-base px-3 py-2 text-13-regular outline-none";

  return (
    <form data-component="skills-submit" class="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto" onSubmit={handleSubmit}>
      <label class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">{language.t("skills.submit.name")}</span>
        <input data-field="name" class={field} placeholder="my-skill" value={form.name} onInput={(event) => setForm("name", event.currentTarget.value)} />
      </label>
      <label class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">{language.t("skills.submit.description")}</span>
        <input data-field="description" class={field} placeholder={language.t("skills.submit.description.placeholder")} value={form.description} onInput={(event) => setForm("description", event.currentTarget.value)} />
      </label>
      <label class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">
          {language.t("skills.submit.scenario")} <span class="text-text-weak">{language.t("skills.submit.optional")}</span>
        </span>
        <input data-field="scenario" class={field} placeholder={language.t("skills.submit.scenario.placeholder")} value={form.scenario} onInput={(event) => setForm("scenario", event.currentTarget.value)} />
      </label>
      <div class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">
          {language.t("skills.submit.folder")} <span class="text-text-weak">{language.t("skills.submit.folder.limits")}</span>
        </span>
        <button
          type="button"
          data-slot="folder-area"
          class="flex flex-col items-center gap-1 rounded-md border border-dashed border-border-weak-base px-3 py-4 text-13-regular text-text-weak"
          onClick={() => void handleFolderSelect()}
        >
          <Show
            when={form.fileName}
            fallback={
              <>
                <Icon name="cloud-upload" />
                <span>{language.t("skills.submit.folder.pick")}</span>
                <span class="text-12-regular">{language.t("skills.submit.folder.needsSkill")}</span>
              </>
            }
          >
            <Icon name="folder" />
            <span data-slot="folder-name" class="text-text-strong">{form.fileName}</span>
            <span class="text-12-regular">{language.t("skills.submit.folder.repick")}</span>
          </Show>
        </button>
        <input
          ref={folderInput}
          type="file"
          class="hidden"
          {...({ webkitdirectory: "" } as Record<string, string>)}
          onChange={(event) => {
            const files = [...(event.currentTarget.files ?? [])] as unknown as PickedFile[];
            event.currentTarget.value = "";
            void handleFolderUpload(files);
          }}
        />
        <Show when={form.files.length > 0}>
          <div data-slot="file-list" class="flex flex-col gap-0.5 rounded-md bg-surface-raised-base px-3 py-2">
            <span class="text-12-medium text-text-base">{language.t("skills.submit.files", { count: String(form.files.length) })}</span>
            <For each={form.files}>{(name) => <span class="font-mono text-12-regular text-text-weak">{name}</span>}</For>
          </div>
        </Show>
      </div>
      <Show when={form.error}>
        <div data-slot="error" class="rounded-md px-3 py-2 text-12-regular" style={{ background: "rgba(220,38,38,0.1)", color: "#dc2626" }}>
          {form.error}
        </div>
      </Show>
      <div class="mt-auto flex justify-end gap-2">
        <button type="button" class="rounded-md px-3 py-1.5 text-13-regular text-text-weak hover:bg-surface-raised-base-hover" onClick={() => dialog.close()}>
          {language.t("common.cancel")}
        </button>
        <button
          type="submit"
          data-action="submit-skill"
          disabled={form.submitting}
          class="rounded-md px-3 py-1.5 text-13-medium text-white disabled:opacity-60"
          style={{ background: "#3b82f6" }}
        >
          {form.submitting ? language.t("skills.submit.submitting") : language.t("skillsPlaza.submit.button")}
        </button>
      </div>
    </form>
  );
}
