export { List, type ListProps, type ListRef, type ListSearchOptions } from "./list";
export { useFilteredList, type FilteredListOptions, type ItemsSource, type ListGroup } from "./filtered-list";
