import { useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon/icon";
import { showToast } from "@velmor/ui/src/toast";
import { createEffect, For, on, Show } from "solid-js";
import { createStore } from "solid-js/store";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { messageOf } from "./skills-filter";
import type { SkillsPlazaClient } from "./skills-plaza-client";
import {
  FolderError,
  getSubmitter,
  packNativeFolder,
  packPickedFiles,
  validateSubmission,
  type NativeFs,
  type PackedFolder,
  type PickedFile,
} from "./submit-rules";

/** The Submit tab's form; it lives in the dialog so switching tabs keeps what was entered. */
export function createSubmitForm() {
  return createStore({
    name: "",
    description: "",
    scenario: "",
    content: "",
    fileName: "",
    files: [] as string[],
    submitting: false,
    error: "",
  });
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
  let errorBox: HTMLDivElement | undefined;

  // The form scrolls and its error sits at its foot, below the fields: a new error is brought into
  // view, or a refused submission from the top of the form would seem to do nothing.
  createEffect(
    on(
      () => form.error,
      (error) => error && errorBox?.scrollIntoView?.({ block: "nearest" }),
      { defer: true },
    ),
  );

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
      if (error instanceof FolderError) return void setForm("error", error.message);
      console.error("读取 Skill 文件夹失败:", error);
      setForm("error", `读取文件失败: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  async function handleFolderUpload(files: readonly PickedFile[]) {
    try {
      const packed = await packPickedFiles(files);
      if (packed) take(packed);
    } catch (error) {
      setForm("error", error instanceof FolderError ? error.message : "读取文件失败，请重试");
    }
  }

  async function handleFolderSelect() {
    if (!platform.openDirectoryPickerDialog) return folderInput?.click();
    const choice = await platform.openDirectoryPickerDialog({ title: "选择 Skill 文件夹" }).catch(() => null);
    if (!choice || (Array.isArray(choice) && choice.length !== 1)) return;
    await readSkillFolderNative(Array.isArray(choice) ? choice[0] : choice);
  }

  async function handleSubmit(event: SubmitEvent) {
    event.preventDefault();
    const problem = validateSubmission(form);
    if (problem) return void setForm("error", problem);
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

  const field =
    "w-full rounded-md border border-border-weak-base bg-surface-raised-base px-3 py-2 text-13-regular outline-none";

  return (
    <form
      data-component="skills-submit"
      class="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto"
      onSubmit={handleSubmit}
    >
      <label class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">标题</span>
        <input
          data-field="name"
          class={field}
          placeholder="my-skill"
          value={form.name}
          onInput={(event) => setForm("name", event.currentTarget.value)}
        />
      </label>
      <label class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">简介</span>
        <input
          data-field="description"
          class={field}
          placeholder="简要描述这个 Skill 的功能"
          value={form.description}
          onInput={(event) => setForm("description", event.currentTarget.value)}
        />
      </label>
      <label class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">
          使用场景 <span class="text-text-weak">(选填)</span>
        </span>
        <input
          data-field="scenario"
          class={field}
          placeholder="描述这个 Skill 适合在什么场景下使用"
          value={form.scenario}
          onInput={(event) => setForm("scenario", event.currentTarget.value)}
        />
      </label>
      <div class="flex flex-col gap-1">
        <span class="text-12-medium text-text-base">
          Skill 文件夹 <span class="text-text-weak">(包含 SKILL.md，最大 5MB)</span>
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
                <span>点击选择 Skill 文件夹</span>
                <span class="text-12-regular">文件夹内需包含 SKILL.md</span>
              </>
            }
          >
            <Icon name="folder" />
            <span data-slot="folder-name" class="text-text-strong">
              {form.fileName}
            </span>
            <span class="text-12-regular">点击重新选择</span>
          </Show>
        </button>
        <input
          ref={folderInput}
          type="file"
          class="hidden"
          {...({ webkitdirectory: "" } as Record<string, string>)}
          onChange={(event) => {
            const files: PickedFile[] = [...(event.currentTarget.files ?? [])];
            event.currentTarget.value = "";
            void handleFolderUpload(files);
          }}
        />
        <Show when={form.files.length > 0}>
          <div data-slot="file-list" class="flex flex-col gap-0.5 rounded-md bg-surface-raised-base px-3 py-2">
            <span class="text-12-medium text-text-base">将公开发布以下 {form.files.length} 个文件：</span>
            <For each={form.files}>
              {(name) => <span class="font-mono text-12-regular text-text-weak">{name}</span>}
            </For>
          </div>
        </Show>
      </div>
      <Show when={form.error}>
        <div
          ref={errorBox}
          data-slot="error"
          class="rounded-md px-3 py-2 text-12-regular"
          style={{ background: "rgba(220,38,38,0.1)", color: "#dc2626" }}
        >
          {form.error}
        </div>
      </Show>
      <div class="mt-auto flex justify-end gap-2">
        <button
          type="button"
          class="rounded-md px-3 py-1.5 text-13-regular text-text-weak hover:bg-surface-raised-base-hover"
          onClick={() => dialog.close()}
        >
          {language.t("common.cancel")}
        </button>
        <button
          type="submit"
          data-action="submit-skill"
          disabled={form.submitting}
          class="rounded-md px-3 py-1.5 text-13-medium text-white disabled:opacity-60"
          style={{ background: "#3b82f6" }}
        >
          <bdi>{form.submitting ? "提交中..." : language.t("skillsPlaza.submit.button")}</bdi>
        </button>
      </div>
    </form>
  );
}
