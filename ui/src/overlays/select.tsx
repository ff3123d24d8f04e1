import { Select as Kobalte } from "@kobalte/core/select";
import { createMemo, createSignal, onCleanup, Show, type JSX } from "solid-js";

import type { ButtonVariant } from "../button/button";
import { Icon } from "../icon/icon";

export interface SelectProps<T> {
  options: T[];
  current?: T;
  value?: (option: T) => string;
  label?: (option: T) => string;
  groupBy?: (option: T) => string;
  children?: (option: T) => JSX.Element;
  placeholder?: string;
  onSelect?: (option: T | undefined) => void;
  onHighlight?: (option: T) => (() => void) | void;
  onOpenChange?: (open: boolean) => void;
  triggerVariant?: "settings";
  triggerStyle?: JSX.CSSProperties;
  size?: "small" | "normal" | "large";
  variant?: ButtonVariant;
  disabled?: boolean;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

interface Section<T> {
  category: string;
  options: T[];
}

/**
 * Previews the highlighted option: a different option ends the last preview (its clean-up runs)
 * and starts a new one; the same option again does nothing.
 */
export function makePreviewer<T>(
  keyOf: (option: T) => string,
  onHighlight: () => ((option: T) => (() => void) | void) | undefined,
) {
  let previewKey: string | undefined;
  let endPreview: (() => void) | undefined;
  const stop = () => {
    endPreview?.();
    endPreview = undefined;
    previewKey = undefined;
  };
  const preview = (option: T) => {
    const highlight = onHighlight();
    if (!highlight || previewKey === keyOf(option)) return;
    stop();
    previewKey = keyOf(option);
    endPreview = highlight(option) ?? undefined;
  };
  return { preview, stop };
}

/** The chevron that morphs between down and up with the open state. */
export function MorphChevron(props: { open: boolean }): JSX.Element {
  let path!: SVGPathElement;
  const down = "M4 6L8 10L12 6";
  const up = "M4 10L8 6L12 10";
  let first = true;
  const shape = () => {
    const d = props.open ? up : down;
    if (first || typeof path?.animate !== "function") {
      first = false;
      return d;
    }
    path.animate([{ d: `path("${props.open ? down : up}")` }, { d: `path("${d}")` }], {
      duration: 200,
      easing: "cubic-bezier(0.25, 0, 0.5, 1)",
      fill: "forwards",
    });
    return d;
  };
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" fill="none">
      <path
        ref={path}
        d={shape()}
        stroke="currentColor"
        stroke-width="1.25"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
    </svg>
  );
}

export function Select<T>(props: SelectProps<T>): JSX.Element {
  const keyOf = (option: T) => (props.value ? props.value(option) : String(option));
  const labelOf = (option: T) => (props.label ? props.label(option) : String(option));
  const [open, setOpen] = createSignal(false);

  const sections = createMemo<Section<T>[]>(() => {
    const list: Section<T>[] = [];
    const byName = new Map<string, Section<T>>();
    for (const option of props.options) {
      const category = props.groupBy ? props.groupBy(option) : "";
      let section = byName.get(category);
      if (!section) {
        section = { category, options: [] };
        byName.set(category, section);
        list.push(section);
      }
      section.options.push(option);
    }
    return list;
  });

  const previewer = makePreviewer<T>(keyOf, () => props.onHighlight);
  const preview = previewer.preview;
  const stopPreview = previewer.stop;
  onCleanup(stopPreview);

  const settings = () => props.triggerVariant === "settings";

  return (
    <Kobalte<T, Section<T>>
      data-component="select"
      class={props.class}
      classList={props.classList}
      options={sections()}
      optionValue={keyOf as never}
      optionTextValue={labelOf as never}
      optionGroupChildren="options"
      value={props.current ?? null}
      placeholder={props.placeholder}
      disabled={props.disabled}
      gutter={8}
      placement={settings() ? "bottom-end" : "bottom-start"}
      onChange={(option) => {
        stopPreview();
        props.onSelect?.(option ?? undefined);
      }}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) stopPreview();
        props.onOpenChange?.(next);
      }}
      sectionComponent={(section) => (
        <Kobalte.Section data-slot="select-section">{section.section.rawValue.category}</Kobalte.Section>
      )}
      itemComponent={(item) => (
        <Kobalte.Item
          item={item.item}
          data-slot="select-select-item"
          onPointerEnter={() => preview(item.item.rawValue)}
          onPointerMove={() => preview(item.item.rawValue)}
          onFocus={() => preview(item.item.rawValue)}
        >
          <Kobalte.ItemLabel data-slot="select-select-item-label">
            {props.children ? props.children(item.item.rawValue) : labelOf(item.item.rawValue)}
          </Kobalte.ItemLabel>
          <Kobalte.ItemIndicator data-slot="select-select-item-indicator">
            <Icon name="check" size="small" />
          </Kobalte.ItemIndicator>
        </Kobalte.Item>
      )}
    >
      <Kobalte.Trigger
        data-component="button"
        data-slot="select-select-trigger"
        data-variant={props.variant ?? (settings() ? "ghost" : "secondary")}
        data-size={props.size ?? "normal"}
        data-trigger-variant={props.triggerVariant}
        style={props.triggerStyle}
      >
        <Kobalte.Value<T> data-slot="select-select-trigger-value">
          {(state) => (state.selectedOption() === undefined ? props.placeholder : labelOf(state.selectedOption()))}
        </Kobalte.Value>
        <span data-slot="select-select-trigger-icon">
          <Show when={settings()} fallback={<MorphChevron open={open()} />}>
            <Icon name="selector" size="small" />
          </Show>
        </span>
      </Kobalte.Trigger>
      <Kobalte.Portal>
        <Kobalte.Content data-component="select-content" data-trigger-style={props.triggerVariant}>
          <Kobalte.Listbox data-slot="select-select-content-list" />
        </Kobalte.Content>
      </Kobalte.Portal>
    </Kobalte>
  );
}
