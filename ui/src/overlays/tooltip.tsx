import { Tooltip as Kobalte, type TooltipRootProps } from "@kobalte/core/tooltip";
import { createMemo, createSignal, Show, splitProps, type JSX } from "solid-js";
import { isTabKey } from "../helpers/misc";

export interface TooltipProps extends Omit<TooltipRootProps, "children"> {
  value: JSX.Element;
  placement?: TooltipRootProps["placement"];
  inactive?: boolean;
  forceOpen?: boolean;
  /** Never opens (the trigger stays as it is): for hints that only matter some of the time. */
  disabled?: boolean;
  class?: string;
  contentClass?: string;
  contentStyle?: JSX.CSSProperties;
  children?: JSX.Element;
}

// Focus opens a tooltip only when the user moved it with the Tab key. A button focused by a click,
// or handed the focus back by a dialog that closed, would otherwise keep its tooltip up over the
// dialog or after it until the focus went elsewhere.
let tabbing = false;
if (typeof document !== "undefined") {
  document.addEventListener("keydown", (event) => (tabbing = isTabKey(event)), true);
  document.addEventListener("pointerdown", () => (tabbing = false), true);
}

/**
 * A hover and focus hint. Its content is made when it first opens (a list of turns holds dozens of
 * closed hints, and each one made up front costs nodes and a style read when the list is shown),
 * then stays mounted so it is not rebuilt on every hover.
 */
export function Tooltip(props: TooltipProps): JSX.Element {
  const [local, rest] = splitProps(props, [
    "value",
    "placement",
    "inactive",
    "forceOpen",
    "disabled",
    "class",
    "contentClass",
    "contentStyle",
    "children",
  ]);
  const [focused, setFocused] = createSignal(false);
  const [hovered, setHovered] = createSignal(false);
  // A press cancels the hover: the opening delay the pointer started keeps running inside the tooltip
  // library and would bring the hint up over whatever the press opened. It may open again once the
  // pointer has left the trigger.
  let pressed = false;
  const open = () => !local.disabled && (!!local.forceOpen || focused() || hovered());
  // Once opened, for good.
  const mounted = createMemo<boolean>((was) => was || open(), false);
  return (
    <Show when={!local.inactive} fallback={local.children}>
      <Kobalte
        openDelay={700}
        closeDelay={300}
        skipDelayDuration={300}
        {...rest}
        placement={local.placement}
        forceMount={mounted()}
        open={open()}
        onOpenChange={(next) => setHovered(next && !pressed)}
      >
        <Kobalte.Trigger
          as="div"
          data-component="tooltip-trigger"
          class={local.class}
          onFocusIn={() => setFocused(tabbing)}
          onFocusOut={() => setFocused(false)}
          onPointerDown={() => {
            pressed = true;
            setFocused(false);
            setHovered(false);
          }}
          onPointerLeave={() => (pressed = false)}
        >
          {local.children}
        </Kobalte.Trigger>
        <Show when={mounted()}>
          <Kobalte.Portal>
            <Kobalte.Content
              data-component="tooltip"
              data-placement={local.placement}
              data-force-open={local.forceOpen ? "" : undefined}
              class={local.contentClass}
              style={local.contentStyle}
            >
              {local.value}
            </Kobalte.Content>
          </Kobalte.Portal>
        </Show>
      </Kobalte>
    </Show>
  );
}

export function TooltipKeybind(
  props: Omit<TooltipProps, "value"> & { title: JSX.Element; keybind: string },
): JSX.Element {
  const [local, rest] = splitProps(props, ["title", "keybind"]);
  return (
    <Tooltip
      {...rest}
      value={
        <span data-slot="tooltip-keybind">
          {local.title}
          <span data-slot="tooltip-keybind-key" dir="ltr">
            {local.keybind}
          </span>
        </span>
      }
    />
  );
}
