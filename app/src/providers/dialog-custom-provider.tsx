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

        <fieldset data-slot="models" class="flex flex-col gap-2">
          <legend class="text-12-medium text-text-strong">Models</legend>
          <For each={form.models}>
            {(row, index) => (
              <div data-slot="model-row" class="flex items-start gap-2">
                <TextField
                  name="model-id"
                  hideLabel
                  label="Model ID"
                  placeholder="model-id"
                  value={row.id}
                  onChange={(value) => setForm("models", index(), "id", value)}
                  validationState={errors().models[index()]?.id ? "invalid" : undefined}
                  error={errors().models[index()]?.id}
                />
                <TextField
                  name="model-name"
                  hideLabel
                  label="Model name"
                  placeholder="Display Name"
                  value={row.name}
                  onChange={(value) => setForm("models", index(), "name", value)}
                  validationState={errors().models[index()]?.name ? "invalid" : undefined}
                  error={errors().models[index()]?.name}
                />
                <IconButton
                  icon="close-small"
                  variant="ghost"
                  aria-label="Remove model"
                  disabled={form.models.length <= 1}
                  onClick={() =>
                    setForm(
                      "models",
                      produce((list) => list.splice(index(), 1)),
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
            onClick={() => setForm("models", form.models.length, { id: "", name: "" })}
          >
            Add model
          </Button>
        </fieldset>

        <fieldset data-slot="headers" class="flex flex-col gap-2">
          <legend class="text-12-medium text-text-strong">Headers (optional)</legend>
          <For each={form.headers}>
            {(row, index) => (
              <div data-slot="header-row" class="flex items-start gap-2">
                <TextField
                  name="header-name"
                  hideLabel
                  label="Header name"
                  placeholder="Header-Name"
                  value={row.key}
                  onChange={(value) => setForm("headers", index(), "key", value)}
                  validationState={errors().headers[index()]?.key ? "invalid" : undefined}
                  error={errors().headers[index()]?.key}
                />
                <TextField
                  name="header-value"
                  hideLabel
                  label="Header value"
                  placeholder="value"
                  value={row.value}
                  onChange={(value) => setForm("headers", index(), "value", value)}
                  validationState={errors().headers[index()]?.value ? "invalid" : undefined}
                  error={errors().headers[index()]?.value}
                />
                <IconButton
                  icon="close-small"
                  variant="ghost"
                  aria-label="Remove header"
                  disabled={form.headers.length <= 1}
                  onClick={() =>
                    setForm(
                      "headers",
                      produce((list) => list.splice(index(), 1)),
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
            onClick={() => setForm("headers", form.headers.length, { key: "", value: "" })}
          >
            Add header
          </Button>
        </fieldset>

        <Button type="submit" variant="primary" size="large" data-action="submit" disabled={saving()}>
          {saving() ? "Saving..." : language.t("common.submit")}
        </Button>
      </form>
    </Dialog>
  );
}
