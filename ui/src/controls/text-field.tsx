import { TextField as Kobalte } from "@kobalte/core/text-field";
import { createSignal, mergeProps, onCleanup, Show, splitProps, type JSX } from "solid-js";

import { IconButton } from "../button/button";
import { showToast } from "../toast";
import { useI18n } from "../i18n/context";
import { Tooltip } from "../overlays/tooltip";

export interface TextFieldProps {
  name?: string;
  value?: string;
  defaultValue?: string;
  onChange?: (value: string) => void;
  onKeyDown?: (event: KeyboardEvent) => void;
  validationState?: "valid" | "invalid";
  required?: boolean;
  disabled?: boolean;
  readOnly?: boolean;
  label?: JSX.Element;
  hideLabel?: boolean;
  description?: JSX.Element;
  error?: JSX.Element;
  variant?: "normal" | "ghost";
  copyable?: boolean;
  multiline?: boolean;
  /** Applied to the input element. */
  class?: string;
  placeholder?: string;
  autofocus?: boolean;
  /** Off for code-like text (scripts, commands), which the browser would mark as misspelt. */
  spellcheck?: boolean;
  /** The input's type; "password" hides what is typed (secrets such as API keys). */
  type?: "text" | "password" | "email" | "url" | "search";
  autocomplete?: string;
  [attribute: `data-${string}`]: string | undefined;
}

/** How long the copy button shows its confirmation. */
export const copiedMs = 2000;

export function TextField(props: TextFieldProps): JSX.Element {
  const merged = mergeProps({ variant: "normal" as const }, props);
  const [local, control, rest] = splitProps(
    merged,
    ["label", "hideLabel", "description", "error", "variant", "copyable", "multiline", "class", "onKeyDown"],
    ["name", "value", "defaultValue", "onChange", "validationState", "required", "disabled", "readOnly"],
  );
  const i18n = useI18n();
  const [copied, setCopied] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(timer));

  const copy = async () => {
    if (!local.copyable) return;
    const text = control.value ?? control.defaultValue ?? "";
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(text);
    } catch {
      showToast({ variant: "error", title: i18n.t("ui.message.copyFailed") });
      return;
    }
    setCopied(true);
    clearTimeout(timer);
    timer = setTimeout(() => setCopied(false), copiedMs);
  };

  const grow = (element: HTMLTextAreaElement) => {
    element.style.height = "auto";
    element.style.height = `${element.scrollHeight}px`;
  };

  return (
    <Kobalte {...control} data-component="input" data-variant={local.variant} onClick={() => void copy()}>
      <Show when={local.label}>
        <Kobalte.Label data-slot="input-label" classList={{ "sr-only": !!local.hideLabel }}>
          {local.label}
        </Kobalte.Label>
      </Show>
      <div data-slot="input-wrapper">
        <Show
          when={local.multiline}
          fallback={<Kobalte.Input {...rest} data-slot="input-input" class={local.class} onKeyDown={local.onKeyDown} />}
        >
          <Kobalte.TextArea
            {...rest}
            data-slot="input-input"
            class={local.class}
            rows={1}
            onKeyDown={local.onKeyDown}
            onInput={(event: InputEvent) => grow(event.currentTarget as HTMLTextAreaElement)}
            ref={(element: HTMLTextAreaElement) => queueMicrotask(() => grow(element))}
          />
        </Show>
        <Show when={local.copyable}>
          <Tooltip
            value={copied() ? i18n.t("ui.textField.copied") : i18n.t("ui.textField.copyLink")}
            placement="top"
            gutter={4}
            openDelay={0}
            forceOpen={copied()}
          >
            <IconButton
              icon={copied() ? "check" : "link"}
              variant="ghost"
              tabIndex={-1}
              data-slot="input-copy-button"
              aria-label={copied() ? i18n.t("ui.textField.copied") : i18n.t("ui.textField.copyLink")}
            />
          </Tooltip>
        </Show>
      </div>
      <Show when={local.description}>
        <Kobalte.Description data-slot="input-description">{local.description}</Kobalte.Description>
      </Show>
      <Kobalte.ErrorMessage data-slot="input-error">{local.error}</Kobalte.ErrorMessage>
    </Kobalte>
  );
}
