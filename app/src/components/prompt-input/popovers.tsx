// The list renderers above the editor: "@" mentions and "/" commands (the skills popover reuses the latter).
import { FileIcon } from "@velmor/ui/src/file-icon";
import { isolatePath } from "@velmor/ui/src/helpers/bidi";
import { getDirectory, getFilename } from "@velmor/ui/src/helpers/path";
import { Icon } from "@velmor/ui/src/icon";
import { createEffect, For, on, Show, type JSX } from "solid-js";

export type AtItem =
  { type: "agent"; name: string; display: string } | { type: "file"; path: string; display: string; recent?: boolean };

export function atKey(item: AtItem | undefined): string {
  if (!item) return "";
  return item.type === "agent" ? `agent:${item.name}` : `file:${item.path}`;
}

export interface SlashItem {
  id: string;
  trigger: string;
  title: string;
  description?: string;
  keybind?: string;
  type: "custom" | "builtin";
  source?: string;
}

export const atLimit = 50;

/** The floating box: a press inside keeps the focus in the editor, except on its scroll bar. */
export function PopoverBox(props: {
  kind: string;
  children: JSX.Element;
  ref?: (element: HTMLDivElement) => void;
  busy?: boolean;
}) {
  return (
    <div
      data-component="prompt-popover"
      data-kind={props.kind}
      aria-busy={props.busy ? "true" : undefined}
      ref={props.ref}
      onMouseDown={(event) => {
        const box = event.currentTarget;
        const onScrollbar = event.target === box && event.offsetX >= box.clientWidth;
        if (!onScrollbar) event.preventDefault();
      }}
    >
      {props.children}
    </div>
  );
}

export function AtPopover(props: {
  items: AtItem[];
  active: string | undefined;
  setActive: (key: string) => void;
  onSelect: (item: AtItem) => void;
  emptyText: string;
  /** The rows shown still answer an earlier text; the answer for the typed one is on its way. */
  busy?: boolean;
}) {
  return (
    <PopoverBox kind="at" busy={props.busy}>
      <Show when={props.items.length > 0} fallback={<div data-slot="popover-empty">{props.emptyText}</div>}>
        <For each={props.items.slice(0, atLimit)}>
          {(item) => (
            <button
              type="button"
              tabIndex={-1}
              data-slot="popover-row"
              data-at-key={atKey(item)}
              data-active={props.active === atKey(item) ? "" : undefined}
              onMouseEnter={() => props.setActive(atKey(item))}
              onClick={() => props.onSelect(item)}
            >
              <Show
                when={item.type === "file" ? item : undefined}
                fallback={
                  <>
                    <Icon name="brain" size="small" />
                    <span data-slot="row-title">@{(item as { name: string }).name}</span>
                  </>
                }
              >
                {(file) => (
                  <>
                    <FileIcon
                      node={{ path: file().path, type: file().path.endsWith("/") ? "directory" : "file" }}
                      width={16}
                      height={16}
                    />
                    <span data-slot="row-path" dir="ltr">
                      <Show
                        when={!file().path.endsWith("/")}
                        fallback={<span data-slot="row-title">{file().path}</span>}
                      >
                        <span data-slot="row-directory">
                          {isolatePath(getDirectory(file().path).replace(/^\/$/, ""))}
                        </span>
                        <span data-slot="row-title">{getFilename(file().path)}</span>
                      </Show>
                    </span>
                  </>
                )}
              </Show>
            </button>
          )}
        </For>
      </Show>
    </PopoverBox>
  );
}

export function SlashRows(props: {
  items: SlashItem[];
  active: string | undefined;
  setActive: (id: string) => void;
  onSelect: (item: SlashItem) => void;
  keybind: (id: string) => string;
  badge: (source: string | undefined) => string | undefined;
  emptyText: string;
}) {
  let list: HTMLDivElement | undefined;
  createEffect(
    on(
      () => props.active,
      (id) => {
        if (!id) return;
        requestAnimationFrame(() => {
          const rows = list?.querySelectorAll<HTMLElement>("[data-slash-id]") ?? [];
          const row = Array.from(rows).find((element) => element.dataset.slashId === id);
          row?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
        });
      },
    ),
  );
  return (
    <div data-slot="slash-list" ref={list}>
      <Show when={props.items.length > 0} fallback={<div data-slot="popover-empty">{props.emptyText}</div>}>
        <For each={props.items}>
          {(item) => (
            <button
              type="button"
              tabIndex={-1}
              data-slot="popover-row"
              data-slash-id={item.id}
              data-active={props.active === item.id ? "" : undefined}
              onMouseEnter={() => props.setActive(item.id)}
              onClick={() => props.onSelect(item)}
            >
              {/* A command and a key combination read left to right in a right-to-left window too. */}
              <span data-slot="row-title" dir="ltr">
                /{item.trigger}
              </span>
              {/* A description in the other direction (a skill's English text in a right-to-left
                  window) keeps its own, so a long one is cut at its end, not its beginning. */}
              <Show when={item.description}>
                <span data-slot="row-description" dir="auto">
                  {item.description}
                </span>
              </Show>
              <Show when={item.type === "custom" && item.source !== "command" ? props.badge(item.source) : undefined}>
                {(badge) => <span data-slot="row-badge">{badge()}</span>}
              </Show>
              <Show when={props.keybind(item.id)}>
                {(text) => (
                  <span data-slot="row-keybind" dir="ltr">
                    {text()}
                  </span>
                )}
              </Show>
            </button>
          )}
        </For>
      </Show>
    </div>
  );
}

export function SlashPopover(props: Parameters<typeof SlashRows>[0]) {
  return (
    <PopoverBox kind="slash">
      <SlashRows {...props} />
    </PopoverBox>
  );
}
