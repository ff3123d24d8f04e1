import { Dialog as Kobalte } from "@kobalte/core/dialog";
import { mergeProps, Show, splitProps, type JSX } from "solid-js";

import { IconButton } from "../button/button";
import { useI18n } from "../i18n/context";

export interface DialogProps {
  title?: JSX.Element;
  description?: JSX.Element;
  /** Shown in the header in place of the close button. */
  action?: JSX.Element;
  size?: "normal" | "large" | "x-large";
  fit?: boolean;
  transition?: boolean;
  class?: string;
  classList?: Record<string, boolean | undefined>;
  children?: JSX.Element;
}

/** The frame of a dialog opened through the dialog stack. */
export function Dialog(props: DialogProps): JSX.Element {
  const merged = mergeProps({ size: "normal" as const }, props);
  const [local] = splitProps(merged, [
    "title",
    "description",
    "action",
    "size",
    "fit",
    "transition",
    "class",
    "classList",
    "children",
  ]);
  const i18n = useI18n();
  const hasHeader = () => local.title !== undefined || local.action !== undefined;

  // The field marked autofocus takes the focus a turn after the dialog is mounted, as the focus
  // scope's own first focus does: by then the scope's trap is listening and learns the field, so it
  // brings the focus back to it when something outside takes it later (a menu that opened the dialog
  // hands the focus back to its trigger a turn after its content has gone). Focused at once, the
  // trap would know of no element inside and leave the focus where the menu put it. A focus already
  // inside by then (put there by the dialog's own code) stays where it is.
  const focusAutofocus = (event: Event) => {
    const content = event.currentTarget as HTMLElement | null;
    const target = content?.querySelector<HTMLElement>("[autofocus]");
    if (!content || !target) return;
    event.preventDefault();
    setTimeout(() => {
      if (target.isConnected && !content.contains(document.activeElement)) target.focus();
    }, 0);
  };

  return (
    <div
      data-component="dialog"
      data-size={local.size}
      data-fit={local.fit ? "" : undefined}
      data-transition={local.transition ? "" : undefined}
    >
      {/* The root takes the box's size and is centred in the window, so a caller's width or spacing belongs on the box. */}
      <div data-slot="dialog-container" class={local.class} classList={local.classList}>
        <Kobalte.Content
          data-slot="dialog-content"
          data-no-header={hasHeader() ? undefined : ""}
          onOpenAutoFocus={focusAutofocus}
        >
          <Show when={hasHeader()}>
            <div data-slot="dialog-header">
              <Kobalte.Title data-slot="dialog-title">{local.title}</Kobalte.Title>
              <Show
                when={local.action}
                fallback={
                  <Kobalte.CloseButton
                    as={IconButton}
                    icon="close"
                    variant="ghost"
                    data-slot="dialog-close-button"
                    aria-label={i18n.t("ui.common.close")}
                  />
                }
              >
                {local.action}
              </Show>
            </div>
          </Show>
          <Show when={local.description}>
            <Kobalte.Description data-slot="dialog-description">{local.description}</Kobalte.Description>
          </Show>
          <div data-slot="dialog-body">{local.children}</div>
        </Kobalte.Content>
      </div>
    </div>
  );
}
