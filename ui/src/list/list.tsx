import { createEffect, createSignal, For, on, Show, type JSX } from "solid-js";

import { IconButton } from "../button/button";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon/icon";
import type { IconName } from "../icon/icons";
import { ScrollFade } from "../scroll-fade/scroll-fade";
import { useFilteredList, type FilteredListOptions } from "./filtered-list";

export interface ListSearchOptions {
  placeholder?: string;
  autofocus?: boolean;
  hideIcon?: boolean;
  action?: JSX.Element;
  class?: string;
}

export interface ListRef {
  onKeyDown: (event: KeyboardEvent) => void;
  setScrollRef: (element: HTMLElement | undefined) => void;
}

export interface ListProps<T> extends Omit<FilteredListOptions<T>, "onSelect"> {
  children: (item: T) => JSX.Element;
  onSelect?: (item: T | undefined, index: number) => void;
  onMove?: (item: T | undefined) => void;
  onKeyEvent?: (event: KeyboardEvent, active: T | undefined) => void;
  onFilter?: (text: string) => void;
  filter?: string;
  search?: true | ListSearchOptions;
  add?: { render: () => JSX.Element; class?: string };
  emptyMessage?: JSX.Element;
  loadingMessage?: JSX.Element;
  activeIcon?: IconName;
  divider?: boolean;
  itemWrapper?: (item: T, row: JSX.Element) => JSX.Element;
  ref?: (ref: ListRef) => void;
  class?: string;
}

/** The keyboard-driven, filterable list of every picker. */
export function List<T>(props: ListProps<T>): JSX.Element {
  const i18n = useI18n();
  const list = useFilteredList<T>({
    get items() {
      return props.items;
    },
    key: (item) => props.key(item),
    get filterKeys() {
      return props.filterKeys;
    },
    get groupBy() {
      return props.groupBy;
    },
    get sortBy() {
      return props.sortBy;
    },
    get sortGroupsBy() {
      return props.sortGroupsBy;
    },
    get current() {
      return props.current;
    },
    get noInitialSelection() {
      return props.noInitialSelection;
    },
    onSelect: (item, index) => props.onSelect?.(item, index),
  });
  const [pointerMode, setPointerMode] = createSignal(false);
  let scroll: HTMLElement | undefined;
  const search = () => (props.search === true ? {} : props.search);
  const activeItem = () => list.flat().find((item) => props.key(item) === list.active());

  const onKeyDown = (event: KeyboardEvent) => {
    setPointerMode(false);
    if (event.key === "Escape") return;
    props.onKeyEvent?.(event, activeItem());
    if (event.defaultPrevented) return;
    list.onKeyDown(event);
  };
  props.ref?.({ onKeyDown, setScrollRef: (element) => (scroll = element) });

  createEffect(
    on(
      () => props.filter,
      (text) => text !== undefined && list.onInput(text),
    ),
  );
  createEffect(on(list.filter, () => scroll?.scrollTo?.({ top: 0 }), { defer: true }));

  const rowOf = (key: string | undefined) =>
    key === undefined
      ? undefined
      : [...(scroll?.querySelectorAll<HTMLElement>('[data-slot="list-item"]') ?? [])].find(
          (row) => row.dataset.key === key,
        );
  const centre = (row: HTMLElement) => {
    if (!scroll) return;
    const top = row.offsetTop - scroll.clientHeight / 2 + row.offsetHeight / 2;
    scroll.scrollTo?.({ top: Math.max(0, Math.min(top, scroll.scrollHeight - scroll.clientHeight)) });
  };
  createEffect(
    on(
      list.active,
      (key) => {
        props.onMove?.(activeItem());
        if (pointerMode()) return;
        const row = rowOf(key);
        if (!row) return;
        if (list.flat()[0] !== undefined && props.key(list.flat()[0]) === key) scroll?.scrollTo?.({ top: 0 });
        else centre(row);
      },
      { defer: true },
    ),
  );
  createEffect(
    on(
      () => (props.current === undefined ? undefined : props.key(props.current)),
      (key) => {
        requestAnimationFrame(() => {
          const row = rowOf(key);
          if (row) centre(row);
        });
      },
      { defer: true },
    ),
  );

  // A group header that touches the top of a scrolled area is marked stuck.
  const markStuck = () => {
    if (!scroll) return;
    const top = scroll.getBoundingClientRect().top;
    for (const header of scroll.querySelectorAll<HTMLElement>('[data-slot="list-header"]')) {
      const stuck = scroll.scrollTop > 0 && Math.abs(header.getBoundingClientRect().top - top) < 1;
      if (stuck) header.setAttribute("data-stuck", "");
      else header.removeAttribute("data-stuck");
    }
  };

  const setFilter = (text: string) => {
    list.onInput(text);
    props.onFilter?.(text);
  };
  const empty = () => list.flat().length === 0 && !props.add;

  return (
    <div data-component="list" class={props.class}>
      <Show when={search()}>
        {(options) => (
          <div data-slot="list-search-wrapper" class={options().class}>
            <div data-slot="list-search">
              <div data-slot="list-search-container">
                <Show when={!options().hideIcon}>
                  <Icon name="magnifying-glass" size="small" />
                </Show>
                <input
                  data-slot="list-search-input"
                  data-variant="ghost"
                  type="text"
                  value={list.filter()}
                  placeholder={options().placeholder}
                  autofocus={options().autofocus}
                  spellcheck={false}
                  autocorrect="off"
                  autocomplete="off"
                  autocapitalize="off"
                  onInput={(event) => setFilter(event.currentTarget.value)}
                  onKeyDown={onKeyDown}
                />
                <Show when={list.filter()}>
                  <IconButton
                    icon="circle-x"
                    variant="ghost"
                    aria-label={i18n.t("ui.list.clearFilter")}
                    onClick={() => setFilter("")}
                  />
                </Show>
              </div>
              {options().action}
            </div>
          </div>
        )}
      </Show>
      <ScrollFade
        data-slot="list-scroll"
        fadeStartSize={0}
        fadeEndSize={20}
        ref={(element) => {
          scroll = element;
          element.addEventListener("scroll", markStuck, { passive: true });
        }}
      >
        <Show
          when={!empty()}
          fallback={
            <div data-slot="list-empty-state">
              <div data-slot="list-message">
                <Show when={!list.grouped.loading} fallback={props.loadingMessage ?? i18n.t("ui.list.loading")}>
                  <Show when={props.emptyMessage === undefined} fallback={props.emptyMessage}>
                    <Show when={list.filter()} fallback={i18n.t("ui.list.empty")}>
                      {i18n.t("ui.list.emptyWithFilter.prefix")} <span data-slot="list-filter">"{list.filter()}"</span>
                      <Show when={i18n.t("ui.list.emptyWithFilter.suffix")}>
                        {" "}
                        {i18n.t("ui.list.emptyWithFilter.suffix")}
                      </Show>
                    </Show>
                  </Show>
                </Show>
              </div>
            </div>
          }
        >
          <For each={list.grouped.latest}>
            {(group, groupIndex) => (
              <div data-slot="list-group">
                <Show when={group.category}>
                  <div data-slot="list-header">{group.category}</div>
                </Show>
                <div data-slot="list-items">
                  <For each={group.items}>
                    {(item, index) => {
                      const key = () => props.key(item);
                      const isLast = () =>
                        index() === group.items.length - 1 &&
                        !(groupIndex() === list.grouped.latest.length - 1 && props.add);
                      const row = (
                        <button
                          type="button"
                          data-slot="list-item"
                          data-key={key()}
                          data-active={list.active() === key() ? "" : undefined}
                          data-selected={
                            props.current !== undefined && props.key(props.current) === key() ? "" : undefined
                          }
                          onPointerMove={() => {
                            setPointerMode(true);
                            list.setActive(key());
                          }}
                          onPointerLeave={() => pointerMode() && list.setActive(undefined)}
                          onClick={() => props.onSelect?.(item, list.flat().indexOf(item))}
                        >
                          {props.children(item)}
                          <Show when={props.current !== undefined && props.key(props.current) === key()}>
                            <span data-slot="list-item-selected-icon">
                              <Icon name="check-small" size="small" />
                            </span>
                          </Show>
                          <Show when={props.activeIcon}>
                            {(name) => (
                              <span data-slot="list-item-active-icon">
                                <Icon name={name()} size="small" />
                              </span>
                            )}
                          </Show>
                          <Show when={props.divider && !isLast()}>
                            <span data-slot="list-item-divider" />
                          </Show>
                        </button>
                      );
                      return props.itemWrapper ? props.itemWrapper(item, row) : row;
                    }}
                  </For>
                </div>
              </div>
            )}
          </For>
          <Show when={props.add}>
            {(add) => (
              <div data-slot="list-item-add" class={add().class}>
                {add().render()}
              </div>
            )}
          </Show>
        </Show>
      </ScrollFade>
    </div>
  );
}
