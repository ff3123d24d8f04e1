// The Data context itself lives in the UI kit, so kit components (turns, messages, tool cards) can read
// the open folder; here it is typed with the application's full store.
import {
  DataProvider as KitDataProvider,
  useData as useKitData,
  type DataProps as KitDataProps,
  type DataValue,
} from "@velmor/ui/src/context/data";
import type { JSX, ParentProps } from "solid-js";
import type { DirectoryState } from "../global-sync/types";

export type DataProps = KitDataProps<DirectoryState>;

export const DataProvider = KitDataProvider as (props: ParentProps<DataProps>) => JSX.Element;
export const useData = useKitData as () => DataValue<DirectoryState>;
