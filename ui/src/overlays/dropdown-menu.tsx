import { DropdownMenu as Kobalte } from "@kobalte/core/dropdown-menu";
import type { ComponentProps, JSX } from "solid-js";

type AnyProps = Record<string, unknown> & { children?: JSX.Element };

function slot<P extends AnyProps>(Part: (props: P) => JSX.Element, name: string) {
  return (props: P) => <Part data-slot={`dropdown-menu-${name}`} {...props} />;
}

function component<P extends AnyProps>(Part: (props: P) => JSX.Element, name: string) {
  return (props: P) => <Part data-component={name} {...props} />;
}

const Root = (props: ComponentProps<typeof Kobalte>) => (
  <div data-component="dropdown-menu" style={{ display: "contents" }}>
    <Kobalte {...props} />
  </div>
);

/** The kit's drop-down menu: Kobalte's menu parts carrying the kit's component and slot marks. */
export const DropdownMenu = Object.assign(Root, {
  Trigger: slot(Kobalte.Trigger as never, "trigger") as typeof Kobalte.Trigger,
  Icon: slot(Kobalte.Icon as never, "icon") as typeof Kobalte.Icon,
  Portal: Kobalte.Portal,
  Content: component(Kobalte.Content as never, "dropdown-menu-content") as typeof Kobalte.Content,
  Arrow: slot(Kobalte.Arrow as never, "arrow") as typeof Kobalte.Arrow,
  Separator: slot(Kobalte.Separator as never, "separator") as typeof Kobalte.Separator,
  Group: slot(Kobalte.Group as never, "group") as typeof Kobalte.Group,
  GroupLabel: slot(Kobalte.GroupLabel as never, "group-label") as typeof Kobalte.GroupLabel,
  Item: slot(Kobalte.Item as never, "item") as typeof Kobalte.Item,
  ItemLabel: slot(Kobalte.ItemLabel as never, "item-label") as typeof Kobalte.ItemLabel,
  ItemDescription: slot(Kobalte.ItemDescription as never, "item-description") as typeof Kobalte.ItemDescription,
  ItemIndicator: slot(Kobalte.ItemIndicator as never, "item-indicator") as typeof Kobalte.ItemIndicator,
  RadioGroup: slot(Kobalte.RadioGroup as never, "radio-group") as typeof Kobalte.RadioGroup,
  RadioItem: slot(Kobalte.RadioItem as never, "radio-item") as typeof Kobalte.RadioItem,
  CheckboxItem: slot(Kobalte.CheckboxItem as never, "checkbox-item") as typeof Kobalte.CheckboxItem,
  Sub: Kobalte.Sub,
  SubTrigger: slot(Kobalte.SubTrigger as never, "sub-trigger") as typeof Kobalte.SubTrigger,
  SubContent: component(Kobalte.SubContent as never, "dropdown-menu-sub-content") as typeof Kobalte.SubContent,
});
