import { HoverCard as Kobalte, type HoverCardRootProps } from "@kobalte/core/hover-card";
import { splitProps, type JSX } from "solid-js";

export interface HoverCardProps extends Omit<HoverCardRootProps, "children"> {
  trigger: JSX.Element;
  mount?: Node;
  class?: string;
  classList?: Record<string, boolean | undefined>;
  children?: JSX.Element;
}

export function HoverCard(props: HoverCardProps): JSX.Element {
  const [local, rest] = splitProps(props, ["trigger", "mount", "class", "classList", "children"]);
  return (
    <Kobalte gutter={4} openDelay={700} closeDelay={300} {...rest}>
      <Kobalte.Trigger as="div" data-slot="hover-card-trigger">
        {local.trigger}
      </Kobalte.Trigger>
      <Kobalte.Portal mount={local.mount}>
        <Kobalte.Content data-component="hover-card-content" class={local.class} classList={local.classList}>
          <div data-slot="hover-card-body">{local.children}</div>
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
