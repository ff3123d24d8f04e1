import { mergeProps, Show, splitProps, type ComponentProps, type JSX } from "solid-js";

interface Styled {
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

export interface AvatarProps extends Styled {
  fallback: string;
  src?: string;
  background?: string;
  foreground?: string;
  size?: "small" | "normal" | "large";
  style?: JSX.CSSProperties;
}

export function Avatar(props: AvatarProps): JSX.Element {
  const style = (): JSX.CSSProperties => ({
    ...(props.style ?? {}),
    ...(props.src ? {} : { "--avatar-bg": props.background, "--avatar-fg": props.foreground }),
  });
  return (
    <div
      data-component="avatar"
      data-size={props.size ?? "normal"}
      data-has-image={props.src ? "" : undefined}
      class={props.class}
      classList={props.classList}
      style={style()}
    >
      <Show when={props.src} fallback={props.fallback.charAt(0)}>
        {(src) => <img data-slot="avatar-image" src={src()} alt="" draggable={false} />}
      </Show>
    </div>
  );
}

export function Tag(props: { size?: "normal" | "large"; children?: JSX.Element } & Styled): JSX.Element {
  return (
    <span data-component="tag" data-size={props.size ?? "normal"} class={props.class} classList={props.classList}>
      {props.children}
    </span>
  );
}

/** A key combination, always written left to right ("Alt+↑" in an Arabic window too). */
export function Keybind(props: { children?: JSX.Element } & Styled): JSX.Element {
  return (
    <span data-component="keybind" dir="ltr" class={props.class} classList={props.classList}>
      {props.children}
    </span>
  );
}

export function Card(
  props: { variant?: "normal" | "error"; children?: JSX.Element } & Styled & ComponentProps<"div">,
): JSX.Element {
  const merged = mergeProps({ variant: "normal" as const }, props);
  const [local, rest] = splitProps(merged, ["variant", "children", "class", "classList"]);
  return (
    <div {...rest} data-component="card" data-variant={local.variant} class={local.class} classList={local.classList}>
      {local.children}
    </div>
  );
}

export function InlineInput(
  props: { width?: string } & Styled & Omit<ComponentProps<"input">, "class" | "classList">,
): JSX.Element {
  const [local, rest] = splitProps(props, ["width", "class", "classList", "style"]);
  return (
    <input
      {...rest}
      data-component="inline-input"
      class={local.class}
      classList={local.classList}
      style={{ ...(typeof local.style === "object" ? local.style : {}), width: local.width }}
    />
  );
}
