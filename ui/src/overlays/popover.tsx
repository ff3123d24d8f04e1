import { Popover as Kobalte } from "@kobalte/core/popover";
import { createEffect, createSignal, onCleanup, Show, splitProps, type JSX, type ValidComponent } from "solid-js";
import { Dynamic } from "solid-js/web";

import { IconButton } from "../button/button";
import { useI18n } from "../i18n/context";

export interface PopoverProps {
  trigger: JSX.Element;
  triggerAs?: ValidComponent;
  triggerProps?: Record<string, unknown>;
  title?: JSX.Element;
  description?: JSX.Element;
  children?: JSX.Element;
  class?: string;
  classList?: Record<string, boolean | undefined>;
  style?: JSX.CSSProperties;
  portal?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean, reason?: "escape" | "outside" | "trigger" | "close") => void;
  defaultOpen?: boolean;
  modal?: boolean;
  placement?: "top" | "bottom" | "left" | "right" | "top-start" | "top-end" | "bottom-start" | "bottom-end";
}

export function Popover(props: PopoverProps): JSX.Element {
  const [local, rest] = splitProps(props, [
    "trigger",
    "triggerAs",
    "triggerProps",
    "title",
    "description",
    "children",
    "class",
    "classList",
    "style",
    "portal",
    "open",
    "onOpenChange",
    "defaultOpen",
    "modal",
  ]);
  const i18n = useI18n();
  const [ownOpen, setOwnOpen] = createSignal(local.defaultOpen ?? false);
  const open = () => local.open ?? ownOpen();
  let trigger: HTMLElement | undefined;
  let content: HTMLElement | undefined;
  let restoreFocus = true;

  const change = (next: boolean, reason?: "escape" | "outside" | "trigger" | "close") => {
    if (reason) restoreFocus = reason !== "outside";
    setOwnOpen(next);
    local.onOpenChange?.(next, reason);
  };

  createEffect(() => {
    if (!open()) return;
    const inside = (node: EventTarget | null) =>
      node instanceof Node && (!!content?.contains(node) || !!trigger?.contains(node));
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      change(false, "escape");
    };
    const onOutside = (event: Event) => {
      if (!inside(event.target)) change(false, "outside");
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onOutside, true);
    window.addEventListener("focusin", onOutside, true);
    onCleanup(() => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onOutside, true);
      window.removeEventListener("focusin", onOutside, true);
    });
  });

  const body = () => (
    <Kobalte.Content
      {...({
        ref: (element: HTMLElement) => (content = element),
        "data-component": "popover-content",
        class: local.class,
        classList: local.classList,
        style: local.style,
        onCloseAutoFocus: (event: Event) => {
          if (!restoreFocus) event.preventDefault();
          restoreFocus = true;
        },
        onEscapeKeyDown: (event: KeyboardEvent) => event.preventDefault(),
        onInteractOutside: (event: Event) => event.preventDefault(),
      } as Record<string, unknown>)}
    >
      <Show when={local.title}>
        <div data-slot="popover-header">
          <Kobalte.Title data-slot="popover-title">{local.title}</Kobalte.Title>
          <IconButton
            icon="close"
            variant="ghost"
            data-slot="popover-close-button"
            aria-label={i18n.t("ui.common.close")}
            onClick={() => change(false, "close")}
          />
        </div>
      </Show>
      <Show when={local.description}>
        <Kobalte.Description data-slot="popover-description">{local.description}</Kobalte.Description>
      </Show>
      <div data-slot="popover-body">{local.children}</div>
    </Kobalte.Content>
  );

  return (
    <Kobalte
      gutter={4}
      {...rest}
      modal={local.modal ?? false}
      open={open()}
      onOpenChange={(next) => change(next, "trigger")}
    >
      <Kobalte.Trigger
        as={(triggerProps: Record<string, unknown>) => (
          <Dynamic
            component={local.triggerAs ?? "div"}
            {...triggerProps}
            {...(local.triggerProps ?? {})}
            ref={(element: HTMLElement) => {
              trigger = element;
              (triggerProps.ref as ((el: HTMLElement) => void) | undefined)?.(element);
            }}
            data-slot="popover-trigger"
          >
            {local.trigger}
          </Dynamic>
        )}
      />
      <Show when={local.portal ?? true} fallback={body()}>
        <Kobalte.Portal>{body()}</Kobalte.Portal>
      </Show>
    </Kobalte>
  );
}
