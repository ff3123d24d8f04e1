import { Button as Kobalte } from "@kobalte/core/button";
import { mergeProps, Show, splitProps, type ComponentProps, type JSX } from "solid-js";

import { Icon, type IconSize } from "../icon/icon";
import type { IconName } from "../icon/icons";

export type ButtonVariant = "primary" | "secondary" | "ghost";

export interface ButtonProps extends Omit<ComponentProps<"button">, "class" | "classList"> {
  variant?: ButtonVariant;
  size?: "small" | "normal" | "large";
  icon?: IconName;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

export function Button(props: ButtonProps): JSX.Element {
  const merged = mergeProps({ variant: "secondary" as const, size: "normal" as const, type: "button" as const }, props);
  const [local, rest] = splitProps(merged, ["variant", "size", "icon", "children", "class", "classList"]);
  return (
    <Kobalte
      {...(rest as object)}
      data-component="button"
      data-variant={local.variant}
      data-size={local.size}
      data-icon={local.icon}
      class={local.class}
      classList={local.classList}
    >
      <Show when={local.icon}>{(name) => <Icon name={name()} size="small" />}</Show>
      {local.children}
    </Kobalte>
  );
}

export interface IconButtonProps extends Omit<ComponentProps<"button">, "class" | "classList"> {
  icon: IconName;
  variant?: ButtonVariant;
  size?: "normal" | "large";
  iconSize?: IconSize;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

export function IconButton(props: IconButtonProps): JSX.Element {
  const merged = mergeProps({ variant: "secondary" as const, size: "normal" as const, type: "button" as const }, props);
  const [local, rest] = splitProps(merged, ["icon", "variant", "size", "iconSize", "class", "classList"]);
  return (
    <Kobalte
      {...(rest as object)}
      data-component="icon-button"
      data-variant={local.variant}
      data-size={local.size}
      class={local.class}
      classList={local.classList}
    >
      <Icon name={local.icon} size={local.iconSize ?? (local.size === "large" ? "normal" : "small")} />
    </Kobalte>
  );
}
