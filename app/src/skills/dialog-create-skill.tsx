import "./skills.css";
import { Button } from "@velmor/ui/src/button/button";
import { TextField } from "@velmor/ui/src/controls/text-field";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { For, Show } from "solid-js";
import { createStore } from "solid-js/store";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { useSDK } from "../context/sdk/sdk";
import { useLanguage } from "../i18n";
import { skillTemplates, validateSkillName, type SkillTemplate } from "./create-skill-rules";
import { isAlreadyExists, messageOf } from "./skills-filter";

/** Creates a skill of the engine from a name, a description and one of the templates. */
export function DialogCreateSkill(props: { onCreated?: () => void }) {
  const sdk = useSDK();
  const globalSync = useGlobalSync();
  const dialog = useDialog();
  const language = useLanguage();
  const [state, setState] = createStore({
    name: "",
    description: "",
    content: "",
    selectedTemplate: "blank" as SkillTemplate["id"],
    saving: false,
    error: "",
  });

  function selectTemplate(template: SkillTemplate) {
    setState({
      selectedTemplate: template.id,
      description: template.description,
      content: template.content,
      error: "",
    });
  }

  async function handleSubmit(event: SubmitEvent) {
    event.preventDefault();
    const problem = validateSkillName(state.name);
    if (problem) return void setState("error", language.t(problem));
    setState({ saving: true, error: "" });
    try {
      await sdk.client.app.skillCreate({
        name: state.name.trim(),
        description: state.description.trim(),
        content: state.content,
      });
      void globalSync.refreshCommands();
      props.onCreated?.();
      dialog.close();
    } catch (error) {
      setState(
        "error",
        isAlreadyExists(error)
          ? language.t("skill.create.error.exists")
          : (messageOf(error) ?? "Failed to create skill"),
      );
    } finally {
      setState("saving", false);
    }
  }

  return (
    <Dialog title={language.t("skill.create.title")} fit class="dialog-create-skill">
      <form
        data-component="dialog-create-skill"
        class="flex flex-col px-6 pb-6"
        style={{ gap: "20px", width: "min(520px, 100%)" }}
        onSubmit={handleSubmit}
      >
        <p class="text-13-regular text-text-weak">{language.t("skill.create.description")}</p>
        <TextField
          autofocus
          label={language.t("skill.create.name")}
          placeholder={language.t("skill.create.name.placeholder")}
          value={state.name}
          onChange={(value) => setState({ name: value, error: "" })}
          data-field="skill-name"
        />
        <div class="flex flex-col gap-2">
          <span class="text-12-medium text-text-weak">{language.t("skill.create.template")}</span>
          <div class="flex flex-wrap gap-2">
            <For each={skillTemplates}>
              {(template) => (
                <button
                  type="button"
                  data-template={template.id}
                  data-selected={state.selectedTemplate === template.id ? "" : undefined}
                  class="rounded-md border border-border-weak-base px-3 py-1.5 text-12-medium"
                  classList={{
                    "bg-surface-raised-base-active text-text-strong": state.selectedTemplate === template.id,
                    "bg-background-base text-text-weak": state.selectedTemplate !== template.id,
                  }}
                  onClick={() => selectTemplate(template)}
                >
                  {template.label}
                </button>
              )}
            </For>
          </div>
        </div>
        <TextField
          label={language.t("skill.create.skillDescription")}
          placeholder="Describe what this skill does"
          value={state.description}
          onChange={(value) => setState("description", value)}
          data-field="skill-description"
        />
        <Show when={state.error}>
          <p data-slot="error" class="text-13-regular text-text-on-critical-base">
            {state.error}
          </p>
        </Show>
        <div class="flex justify-end gap-2">
          <Button variant="ghost" size="large" onClick={() => dialog.close()}>
            {language.t("skill.create.cancel")}
          </Button>
          <Button variant="primary" size="large" type="submit" disabled={state.saving} data-action="skill-create">
            {state.saving ? "..." : language.t("skill.create.button")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
