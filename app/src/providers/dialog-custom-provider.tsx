// Adds an OpenAI-compatible provider of the user's own to the engine's global configuration.
import { Button, IconButton } from "@velmor/ui/src/button";
import { TextField } from "@velmor/ui/src/controls";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { ProviderIcon } from "@velmor/ui/src/provider-icon";
import { showToast } from "@velmor/ui/src/toast";
import { createMemo, createSignal, For, onCleanup } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { errorMessage } from "../utils/failure";
import {
  customProviderEntry,
  hasErrors,
  validateCustomProvider,
  type CustomProviderErrors,
  type CustomProviderForm,
} from "./dialog-custom-provider-rules";

export const providerDocsUrl = "https://fernwick.dev/docs/providers/#custom-provider";

export function DialogCustomProvider(props: { onBack: () => void }) {
  const dialog = useDialog();
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const platform = usePlatform();
  const language = useLanguage();
  const [form, setForm] = createStore<CustomProviderForm>({
    providerID: "",
    name: "",
    baseURL: "",
    apiKey: "",
    models: [{ id: "", name: "" }],
    headers: [{ key: "", value: "" }],
  });
  const [saving, setSaving] = createSignal(false);
  let formElement: HTMLFormElement | undefined;
  let open = true;
  onCleanup(() => (open = false));

  const disabled = () => (globalSync.data.config.disabled_providers as string[] | undefined) ?? [];
  // Nothing is marked until the first submission; from then on the marks follow every edit, so a
  // fixed field loses its message at once.
  const [checked, setChecked] = createSignal(false);
  const errors = createMemo<CustomProviderErrors>(() =>
    checked()
      ? validateCustomProvider(form, { ids: globalSync.data.provider.all.map((item) => item.id), disabled: disabled() })
      : { models: [], headers: [] },
  );

  async function save(event: Event) {
    event.preventDefault();
    if (saving()) return;
    setChecked(true);
    if (hasErrors(errors())) {
      // The form scrolls, so the first marked field may be out of sight: give it the keyboard and bring
      // it into view with its label and message.
      queueMicrotask(() => {
        const input = formElement?.querySelector<HTMLElement>('[aria-invalid="true"]');
        input?.focus({ preventScroll: true });
        input?.closest<HTMLElement>('[data-component="input"]')?.scrollIntoView?.({ block: "nearest" });
      });
      return;
    }
    const id = form.providerID.trim();
    const { entry, key } = customProviderEntry(form);
    setSaving(true);
    try {
      if (key) await globalSDK.client.auth.set({ providerID: id, auth: { type: "api", key } });
      // The engine lists a provider added here among the ones it loads; the reload brings its models to every list.
      await globalSync.updateConfig({
        provider: { [id]: entry },
        disabled_providers: disabled().filter((item) => item !== id),
      });
      await globalSDK.client.global.dispose();
      if (!open) return;
      dialog.close();
      showToast({
        variant: "success",
        icon: "circle-check",
        title: language.t("provider.connect.toast.connected.title", { provider: entry.name }),
        description: language.t("provider.connect.toast.connected.description", { provider: entry.name }),
      });
    } catch (error) {
      showToast({ variant: "error", title: language.t("common.requestFailed"), description: errorMessage(error) });
    } finally {
      setSaving(false);
    }
  }

  const field = (
    name: keyof Pick<CustomProviderForm, "providerID" | "name" | "baseURL" | "apiKey">,
    label: string,
    placeholder: string,
    description?: string,
    autofocus = false,
  ) => (
    <TextField
      name={name}
      type={name === "apiKey" ? "password" : undefined}
      autocomplete={name === "apiKey" ? "off" : undefined}
      label={label}
      placeholder={placeholder}
      description={description}
      value={form[name]}
      onChange={(value) => setForm(name, value)}
      validationState={name !== "apiKey" && errors()[name] ? "invalid" : undefined}
      error={name !== "apiKey" ? errors()[name] : undefined}
      autofocus={autofocus}
    />
  );

  // The models and the headers: rows of two fields each, one row at the least.
  type RowList = "models" | "headers";
  type RowKey<L extends RowList> = keyof CustomProviderForm[L][number] & string;
  const rows = <L extends RowList>(
    list: L,
    look: { legend: string; row: string; add: string; remove: string },
    empty: CustomProviderForm[L][number],
    fields: Array<{ key: RowKey<L>; name: string; label: string; placeholder: string }>,
  ) => {
    const items = () => form[list] as Array<Record<string, string>>;
    const edit = setForm as (list: RowList, ...path: unknown[]) => void;
    return (
      <fieldset data-slot={list} class="flex flex-col gap-2">
        <legend class="text-12-medium text-text-strong">{look.legend}</legend>
        <For each={items()}>
          {(row, index) => (
            <div data-slot={look.row} class="flex items-start gap-2">
              <For each={fields}>
                {(field) => {
                  const error = () => (errors()[list][index()] as Record<string, string> | undefined)?.[field.key];
                  return (
                    <TextField
                      name={field.name}
                      hideLabel
                      label={field.label}
                      placeholder={field.placeholder}
                      value={row[field.key]}
                      onChange={(value) => edit(list, index(), field.key, value)}
                      validationState={error() ? "invalid" : undefined}
                      error={error()}
                    />
                  );
                }}
              </For>
              <IconButton
                icon="close-small"
                variant="ghost"
                aria-label={look.remove}
                disabled={items().length <= 1}
                onClick={() =>
                  edit(
                    list,
                    produce((all: unknown[]) => all.splice(index(), 1)),
                  )
                }
              />
            </div>
          )}
        </For>
        <Button
          type="button"
          variant="ghost"
          icon="plus-small"
          onClick={() => edit(list, items().length, { ...empty })}
        >
          {look.add}
        </Button>
      </fieldset>
    );
  };

  return (
    <Dialog
      class="dialog-fill"
      title={
        <div class="flex items-center gap-2">
          <ProviderIcon id="synthetic" class="size-5" />
          <span>Custom provider</span>
        </div>
      }
      action={
        <IconButton
          icon="arrow-left"
          variant="ghost"
          data-action="back"
          aria-label={language.t("common.goBack")}
          onClick={() => props.onBack()}
        />
      }
    >
      {/* Its texts are English in every language: they read left to right in a right-to-left window too. */}
      {/* A text field given the keyboard is scrolled by the page only as far as its text line: the
          whole field, with its frame and message, is brought into the form's view. */}
      <form
        ref={formElement}
        data-component="dialog-custom-provider"
        dir="ltr"
        class="flex max-h-[70vh] flex-col gap-4 overflow-y-auto px-1 pb-2"
        onSubmit={(event) => void save(event)}
        onFocusIn={(event) =>
          (event.target as HTMLElement)
            .closest<HTMLElement>('[data-component="input"]')
            ?.scrollIntoView?.({ block: "nearest" })
        }
      >
        <p class="text-14-regular text-text-base">
          Configure an OpenAI-compatible provider. See the{" "}
          <button
            type="button"
            data-component="link"
            class="text-text-interactive-base underline"
            onClick={() => platform.openLink(providerDocsUrl)}
          >
            provider config docs
          </button>
          .
        </p>
        {field("providerID", "Provider ID", "myprovider", "Lowercase letters, numbers, hyphens, or underscores", true)}
        {field("name", "Display name", "My AI Provider")}
        {field("baseURL", "Base URL", "https://api.example.com/v1")}
        {field("apiKey", "API key", "API key", "Optional. Leave empty if you manage auth via headers.")}

        {rows(
          "models",
          { legend: "Models", row: "model-row", add: "Add model", remove: "Remove model" },
          { id: "", name: "" },
          [
            { key: "id", name: "model-id", label: "Model ID", placeholder: "model-id" },
            { key: "name", name: "model-name", label: "Model name", placeholder: "Display Name" },
          ],
        )}
        {rows(
          "headers",
          { legend: "Headers (optional)", row: "header-row", add: "Add header", remove: "Remove header" },
          { key: "", value: "" },
          [
            { key: "key", name: "header-name", label: "Header name", placeholder: "Header-Name" },
            { key: "value", name: "header-value", label: "Header value", placeholder: "value" },
          ],
        )}

        <Button type="submit" variant="primary" size="large" data-action="submit" disabled={saving()}>
          {saving() ? "Saving..." : language.t("common.submit")}
        </Button>
      </form>
    </Dialog>
  );
}
