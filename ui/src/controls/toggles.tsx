import { Checkbox as KobalteCheckbox } from "@kobalte/core/checkbox";
import { RadioGroup as KobalteRadio } from "@kobalte/core/radio-group";
import { Switch as KobalteSwitch } from "@kobalte/core/switch";
import { createMemo, For, Show, splitProps, type JSX } from "solid-js";

interface Styled {
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

interface LabelledProps extends Styled {
  children?: JSX.Element;
  hideLabel?: boolean;
  description?: JSX.Element;
  error?: JSX.Element;
  checked?: boolean;
  defaultChecked?: boolean;
  onChange?: (checked: boolean) => void;
  disabled?: boolean;
  validationState?: "valid" | "invalid";
  name?: string;
}

export function Switch(props: LabelledProps): JSX.Element {
  const [local, rest] = splitProps(props, ["children", "hideLabel", "description", "error", "class", "classList"]);
  return (
    <KobalteSwitch {...rest} data-component="switch" class={local.class} classList={local.classList}>
      <KobalteSwitch.Input data-slot="switch-input" />
      <Show when={local.children}>
        <KobalteSwitch.Label data-slot="switch-label" classList={{ "sr-only": !!local.hideLabel }}>
          {local.children}
        </KobalteSwitch.Label>
      </Show>
      <Show when={local.description}>
        <KobalteSwitch.Description data-slot="switch-description">{local.description}</KobalteSwitch.Description>
      </Show>
      <KobalteSwitch.ErrorMessage data-slot="switch-error">{local.error}</KobalteSwitch.ErrorMessage>
      <KobalteSwitch.Control data-slot="switch-control">
        <KobalteSwitch.Thumb data-slot="switch-thumb" />
      </KobalteSwitch.Control>
    </KobalteSwitch>
  );
}

export function Checkbox(props: LabelledProps & { icon?: JSX.Element; indeterminate?: boolean }): JSX.Element {
  const [local, rest] = splitProps(props, [
    "children",
    "hideLabel",
    "description",
    "error",
    "icon",
    "class",
    "classList",
  ]);
  return (
    <KobalteCheckbox {...rest} data-component="checkbox" class={local.class} classList={local.classList}>
      <KobalteCheckbox.Input data-slot="checkbox-checkbox-input" />
      <KobalteCheckbox.Control data-slot="checkbox-checkbox-control">
        <KobalteCheckbox.Indicator data-slot="checkbox-checkbox-indicator">
          {local.icon ?? (
            <svg viewBox="0 0 12 12" width="10" height="10" fill="none">
              <path
                d="M3 7.17905L5.02703 8.85135L9 3.5"
                stroke="currentColor"
                stroke-width="1.5"
                stroke-linecap="square"
              />
            </svg>
          )}
        </KobalteCheckbox.Indicator>
      </KobalteCheckbox.Control>
      <div data-slot="checkbox-checkbox-content">
        <Show when={local.children}>
          <KobalteCheckbox.Label data-slot="checkbox-checkbox-label" classList={{ "sr-only": !!local.hideLabel }}>
            {local.children}
          </KobalteCheckbox.Label>
        </Show>
        <Show when={local.description}>
          <KobalteCheckbox.Description data-slot="checkbox-checkbox-description">
            {local.description}
          </KobalteCheckbox.Description>
        </Show>
        <KobalteCheckbox.ErrorMessage data-slot="checkbox-checkbox-error">{local.error}</KobalteCheckbox.ErrorMessage>
      </div>
    </KobalteCheckbox>
  );
}

export interface RadioGroupProps<T> extends Styled {
  options: T[];
  current?: T;
  defaultValue?: T;
  value?: (option: T) => string;
  label?: (option: T) => JSX.Element;
  onSelect?: (option: T) => void;
  size?: "medium" | "small";
  orientation?: "horizontal" | "vertical";
  disabled?: boolean;
}

/** A segmented control; the primitive works on key texts, mapped back to options on a choice. */
export function RadioGroup<T>(props: RadioGroupProps<T>): JSX.Element {
  const keyOf = (option: T) => (props.value ? props.value(option) : String(option));
  const byKey = createMemo(() => new Map(props.options.map((option) => [keyOf(option), option])));
  const selected = () => (props.current === undefined ? undefined : keyOf(props.current));
  return (
    <KobalteRadio
      data-component="radio-group"
      data-size={props.size ?? "medium"}
      orientation={props.orientation ?? "horizontal"}
      value={selected() ?? (props.current === undefined && props.defaultValue === undefined ? "" : undefined)}
      defaultValue={props.defaultValue === undefined ? undefined : keyOf(props.defaultValue)}
      disabled={props.disabled}
      onChange={(key) => {
        const option = byKey().get(key);
        if (option !== undefined) props.onSelect?.(option);
      }}
      class={props.class}
      classList={props.classList}
    >
      <div data-slot="radio-group-wrapper">
        <span data-slot="radio-group-indicator" data-hidden={selected() === undefined ? "" : undefined} />
        <div data-slot="radio-group-items">
          <For each={props.options}>
            {(option) => (
              <KobalteRadio.Item value={keyOf(option)} data-slot="radio-group-item">
                <KobalteRadio.ItemInput data-slot="radio-group-item-input" />
                <KobalteRadio.ItemLabel data-slot="radio-group-item-label">
                  {props.label ? props.label(option) : String(option)}
                </KobalteRadio.ItemLabel>
              </KobalteRadio.Item>
            )}
          </For>
        </div>
      </div>
    </KobalteRadio>
  );
}
