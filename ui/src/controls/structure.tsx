import { Accordion as KobalteAccordion } from "@kobalte/core/accordion";
import { Collapsible as KobalteCollapsible } from "@kobalte/core/collapsible";
import { Tabs as KobalteTabs } from "@kobalte/core/tabs";
import { mergeProps, Show, splitProps, type ComponentProps, type JSX } from "solid-js";

import { Icon } from "../icon/icon";

type TabsRootProps = ComponentProps<typeof KobalteTabs>;

// The tab list finds its selected tab with an attribute selector that quotes the value as it is, so a
// value holding a double quote (a file named so) would break it. Values reach it with "%", '"' and
// "\\" written as escapes, and leave it as they came; other values pass unchanged.
const escapes: Record<string, string> = { "%": "%25", '"': "%22", "\\": "%5C" };
const unescapes: Record<string, string> = { "%25": "%", "%22": '"', "%5C": "\\" };
const tabKey = (value: string | undefined) => value?.replace(/[%"\\]/g, (char) => escapes[char]);

/** A tab's value from its trigger's `data-key` attribute. */
export const tabValue = (key: string) => key.replace(/%(25|22|5C)/g, (escape) => unescapes[escape]);

function TabsRoot(props: TabsRootProps & { variant?: "normal" | "alt" | "pill" | "settings" }): JSX.Element {
  const merged = mergeProps({ variant: "normal" as const, orientation: "horizontal" as const }, props);
  const [local, values, rest] = splitProps(merged, ["variant"], ["value", "defaultValue", "onChange"]);
  return (
    <KobalteTabs
      {...rest}
      value={tabKey(values.value)}
      defaultValue={tabKey(values.defaultValue)}
      onChange={(key: string) => values.onChange?.(tabValue(key))}
      data-component="tabs"
      data-variant={local.variant}
      data-orientation={rest.orientation}
    />
  );
}

function TabsTrigger(
  props: ComponentProps<typeof KobalteTabs.Trigger> & {
    classes?: { button?: string };
    closeButton?: JSX.Element;
    hideCloseButton?: boolean;
    onMiddleClick?: () => void;
  },
): JSX.Element {
  const [local, rest] = splitProps(props, [
    "classes",
    "closeButton",
    "hideCloseButton",
    "onMiddleClick",
    "children",
    "value",
  ]);
  return (
    <div
      data-slot="tabs-trigger-wrapper"
      onMouseDown={(event) => {
        if (event.button === 1 && local.onMiddleClick) event.preventDefault();
      }}
      onAuxClick={(event) => {
        if (event.button !== 1 || !local.onMiddleClick) return;
        event.preventDefault();
        local.onMiddleClick();
      }}
    >
      <KobalteTabs.Trigger
        {...rest}
        value={tabKey(local.value)!}
        data-slot="tabs-trigger"
        class={local.classes?.button}
      >
        {local.children}
      </KobalteTabs.Trigger>
      <Show when={local.closeButton}>
        <div data-slot="tabs-trigger-close-button" data-hidden={local.hideCloseButton ? "" : undefined}>
          {local.closeButton}
        </div>
      </Show>
    </div>
  );
}

export const Tabs = Object.assign(TabsRoot, {
  List: (props: ComponentProps<typeof KobalteTabs.List>) => <KobalteTabs.List data-slot="tabs-list" {...props} />,
  Trigger: TabsTrigger,
  Content: (props: ComponentProps<typeof KobalteTabs.Content>) => {
    const [local, rest] = splitProps(props, ["value"]);
    return <KobalteTabs.Content data-slot="tabs-content" {...rest} value={tabKey(local.value)!} />;
  },
  SectionTitle: (props: { children?: JSX.Element; class?: string }) => (
    <div data-slot="tabs-section-title" class={props.class}>
      {props.children}
    </div>
  ),
});

export const Accordion = Object.assign(
  (props: ComponentProps<typeof KobalteAccordion>) => <KobalteAccordion data-component="accordion" {...props} />,
  {
    Item: (props: ComponentProps<typeof KobalteAccordion.Item>) => (
      <KobalteAccordion.Item data-slot="accordion-item" {...props} />
    ),
    Header: (props: ComponentProps<typeof KobalteAccordion.Header>) => (
      <KobalteAccordion.Header data-slot="accordion-header" {...props} />
    ),
    Trigger: (props: ComponentProps<typeof KobalteAccordion.Trigger>) => (
      <KobalteAccordion.Trigger data-slot="accordion-trigger" {...props} />
    ),
    Content: (props: ComponentProps<typeof KobalteAccordion.Content>) => (
      <KobalteAccordion.Content data-slot="accordion-content" {...props} />
    ),
  },
);

/** An accordion header that sticks to the top of its scroll area while its item is open. */
export function StickyAccordionHeader(props: ComponentProps<typeof KobalteAccordion.Header>): JSX.Element {
  return <KobalteAccordion.Header data-component="sticky-accordion-header" {...props} />;
}

export const Collapsible = Object.assign(
  (props: ComponentProps<typeof KobalteCollapsible> & { variant?: "normal" | "ghost" }) => {
    const [local, rest] = splitProps(props, ["variant"]);
    return <KobalteCollapsible data-component="collapsible" data-variant={local.variant ?? "normal"} {...rest} />;
  },
  {
    Trigger: (props: ComponentProps<typeof KobalteCollapsible.Trigger>) => (
      <KobalteCollapsible.Trigger data-slot="collapsible-trigger" {...props} />
    ),
    Content: (props: ComponentProps<typeof KobalteCollapsible.Content>) => (
      <KobalteCollapsible.Content data-slot="collapsible-content" {...props} />
    ),
    Arrow: () => (
      <span data-slot="collapsible-arrow">
        <Icon name="chevron-grabber-vertical" size="small" />
      </span>
    ),
  },
);
