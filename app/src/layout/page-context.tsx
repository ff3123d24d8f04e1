import { createContext, useContext } from "solid-js";
import type { createPageServices } from "./page-services";

export type PageServices = ReturnType<typeof createPageServices>;

export const PageContext = createContext<PageServices>();

export function usePage(): PageServices {
  const value = useContext(PageContext);
  if (!value) throw new Error("Page context must be used within a context provider");
  return value;
}
