// The frame around every route. A minimal root for now; the title bar and sidebar replace it.
import type { ParentProps } from "solid-js";

export function PageLayout(props: ParentProps) {
  return (
    <main data-component="page-layout" class="flex size-full min-h-0 flex-col">
      {props.children}
    </main>
  );
}
