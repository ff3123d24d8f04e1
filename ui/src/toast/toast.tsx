import { Toast as Kobalte, toaster as kobalteToaster } from "@kobalte/core/toast";
import { For, Show, type JSX } from "solid-js";
import { Portal } from "solid-js/web";

import { IconButton } from "../button/button";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon/icon";
import type { IconName } from "../icon/icons";

export interface ToastAction {
  label: string;
  onClick?: () => void;
}

export interface ToastOptions {
  title?: string;
  description?: string;
  /** Technical text behind the description (an address, a connection error), shown on request. */
  details?: string;
  icon?: IconName;
  variant?: "default" | "success" | "error" | (string & {});
  duration?: number;
  persistent?: boolean;
  actions?: ToastAction[];
}

/** The toast queue: `show` renders a toast for a new id; `dismiss` takes one away at once. */
export const toaster = {
  show: (render: (id: number) => JSX.Element): number => kobalteToaster.show((props) => render(props.toastId)),
  dismiss: (id: number): void => void kobalteToaster.dismiss(id),
};

function ToastView(props: { id: number; options: ToastOptions }): JSX.Element {
  const i18n = useI18n();
  return (
    <Kobalte
      toastId={props.id}
      duration={props.options.duration}
      persistent={props.options.persistent}
      data-component="toast"
      data-variant={props.options.variant ?? "default"}
    >
      <Show when={props.options.icon}>
        {(name) => (
          <div data-slot="toast-icon">
            <Icon name={name()} />
          </div>
        )}
      </Show>
      <div data-slot="toast-content">
        <Show when={props.options.title}>
          <Kobalte.Title data-slot="toast-title">{props.options.title}</Kobalte.Title>
        </Show>
        <Show when={props.options.description}>
          <Kobalte.Description data-slot="toast-description">{props.options.description}</Kobalte.Description>
        </Show>
        <Show when={props.options.details}>
          {(details) => (
            <details data-slot="toast-details">
              <summary data-slot="toast-details-summary">{i18n.t("ui.toast.details")}</summary>
              <div data-slot="toast-details-text">{details()}</div>
            </details>
          )}
        </Show>
        <Show when={props.options.actions?.length}>
          <div data-slot="toast-actions">
            <For each={props.options.actions}>
              {(action) => (
                <button
                  type="button"
                  data-slot="toast-action"
                  onClick={() => {
                    if (typeof action.onClick === "function") action.onClick();
                    kobalteToaster.dismiss(props.id);
                  }}
                >
                  {action.label}
                </button>
              )}
            </For>
          </div>
        </Show>
      </div>
      <Kobalte.CloseButton
        as={IconButton}
        icon="close"
        variant="ghost"
        data-slot="toast-close-button"
        aria-label={i18n.t("ui.common.dismiss")}
      />
    </Kobalte>
  );
}

/** Shows one toast and answers its id; a plain text becomes the toast's description. */
export function showToast(input: string | ToastOptions): number {
  const options: ToastOptions = typeof input === "string" ? { description: input } : input;
  return toaster.show((id) => <ToastView id={id} options={options} />);
}

/** Where toasts appear: at most three at a time, each for 5 s unless it says otherwise. */
export function ToastRegion(props: { class?: string }): JSX.Element {
  return (
    <Portal>
      <Kobalte.Region data-component="toast-region" class={props.class}>
        <Kobalte.List data-slot="toast-list" />
      </Kobalte.Region>
    </Portal>
  );
}
