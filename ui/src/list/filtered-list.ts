import fuzzysort from "fuzzysort";
import { createEffect, createMemo, createResource, createSignal, on } from "solid-js";
import { isTabKey } from "../helpers/misc";

export type ItemsSource<T> = T[] | Promise<T[]> | ((filter: string) => T[] | Promise<T[]> | undefined) | undefined;

export interface FilteredListOptions<T> {
  items: ItemsSource<T>;
  key: (item: T) => string;
  filterKeys?: string[];
  groupBy?: (item: T) => string;
  sortBy?: (a: T, b: T) => number;
  sortGroupsBy?: (a: ListGroup<T>, b: ListGroup<T>) => number;
  current?: T;
  noInitialSelection?: boolean;
  onSelect?: (item: T | undefined, index: number) => void;
}

export interface ListGroup<T> {
  category: string;
  items: T[];
}

// Every item that matches is kept, best first: the matcher's own defaults stop at ten results and
// drop weak matches, which hid long titles and the rest of a family of commands.
const everyMatch = { threshold: 0, limit: Infinity } as const;

/** The items whose text (or whose `filterKeys`) match the filter, best match first; no filter keeps all in order. */
export function filterItems<T>(items: T[], filter: string, filterKeys: string[] | undefined): T[] {
  if (!filter) return items;
  const needle = filter.toLowerCase();
  if (!filterKeys && items.every((item) => typeof item === "string")) {
    return fuzzysort.go(needle, items as string[], everyMatch).map((result) => result.target as T);
  }
  return fuzzysort
    .go(needle, items as object[], { ...everyMatch, keys: filterKeys ?? [] })
    .map((result) => result.obj as T);
}

function groupItems<T>(items: T[], options: FilteredListOptions<T>): ListGroup<T>[] {
  const groups: ListGroup<T>[] = [];
  const byName = new Map<string, ListGroup<T>>();
  for (const item of items) {
    const category = options.groupBy ? options.groupBy(item) : "";
    let group = byName.get(category);
    if (!group) {
      group = { category, items: [] };
      byName.set(category, group);
      groups.push(group);
    }
    group.items.push(item);
  }
  if (options.sortBy) for (const group of groups) group.items.sort(options.sortBy);
  if (options.sortGroupsBy) groups.sort(options.sortGroupsBy);
  return groups;
}

/** Filtering, grouping and keyboard movement behind every picker list. */
export function useFilteredList<T>(options: FilteredListOptions<T>) {
  const [filter, setFilter] = createSignal("");

  const [grouped, { refetch }] = createResource(
    () => ({ filter: filter(), items: options.items }),
    async ({ filter: text, items }) => {
      const source = typeof items === "function" ? items(text) : items;
      const list = (await source) ?? [];
      return groupItems(filterItems(list, text, options.filterKeys), options);
    },
    { initialValue: [] },
  );

  const flat = createMemo(() => grouped.latest.flatMap((group) => group.items));

  const initialActive = () => {
    if (options.noInitialSelection) return undefined;
    if (options.current !== undefined) return options.key(options.current);
    const first = flat()[0];
    return first === undefined ? undefined : options.key(first);
  };
  const [active, setActive] = createSignal<string | undefined>(initialActive());

  const activeIndex = () => flat().findIndex((item) => options.key(item) === active());
  const selectActive = () => {
    const index = activeIndex();
    options.onSelect?.(flat()[index], index);
  };

  // Enter pressed while the result for the typed text is still being fetched waits for it: the rows
  // shown meanwhile belong to an earlier text. Holds the text Enter was pressed for.
  let pendingEnter: string | undefined;

  // The first result starts at the current item; every later one at the first item (or at nothing).
  let firstResult = true;
  createEffect(
    on(
      flat,
      (items) => {
        if (firstResult && items.length > 0) {
          firstResult = false;
          setActive(initialActive());
        } else if (options.noInitialSelection) setActive(undefined);
        else setActive(items[0] === undefined ? undefined : options.key(items[0]));
        if (pendingEnter === undefined || grouped.loading) return;
        const typed = pendingEnter;
        pendingEnter = undefined;
        if (typed === filter()) selectActive();
      },
      { defer: true },
    ),
  );

  const moveTo = (index: number) => {
    const item = flat()[index];
    if (item !== undefined) setActive(options.key(item));
  };

  const move = (step: number, wrap: boolean) => {
    const count = flat().length;
    if (count === 0) return;
    const index = activeIndex();
    let next = index < 0 ? (step > 0 ? 0 : count - 1) : index + step;
    if (wrap) next = (next + count) % count;
    else next = Math.min(count - 1, Math.max(0, next));
    moveTo(next);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.isComposing) {
      event.preventDefault();
      if (grouped.loading) pendingEnter = filter();
      else selectActive();
      return;
    }
    if (event.altKey || event.metaKey) return;
    if (event.ctrlKey) {
      if (event.shiftKey) return;
      const key = event.key.toLowerCase();
      if (key === "n") move(1, true);
      else if (key === "p") move(-1, true);
      else return;
      event.preventDefault();
      return;
    }
    switch (isTabKey(event) ? "Tab" : event.key) {
      case "ArrowDown":
        move(1, true);
        break;
      case "ArrowUp":
        move(-1, true);
        break;
      case "Home":
        moveTo(0);
        break;
      case "End":
        moveTo(flat().length - 1);
        break;
      case "Tab":
        move(event.shiftKey ? -1 : 1, false);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  return {
    grouped,
    flat,
    filter,
    onInput: (text: string) => setFilter(text),
    clear: () => setFilter(""),
    reset: () => {
      setFilter("");
      setActive(initialActive());
    },
    refetch,
    active,
    setActive,
    onKeyDown,
  };
}
