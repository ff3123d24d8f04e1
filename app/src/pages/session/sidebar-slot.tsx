// Renders into an element of the sidebar that the frame provides. The sidebar may mount after the
// page or replace its element, so the element is looked up again whenever it is not in the document.
import { createSignal, onCleanup, Show, type JSX } from "solid-js";
import { Portal } from "solid-js/web";

export function SidebarSlot(props: { id: string; children: JSX.Element }): JSX.Element {
  const find = () => document.getElementById(props.id) ?? undefined;
  const [slot, setSlot] = createSignal<HTMLElement | undefined>(find());
  const observer = new MutationObserver(() => {
    if (slot()?.isConnected) return;
    const next = find();
    if (next !== slot()) setSlot(next);
  });
  observer.observe(document.body, { childList: true, subtree: true });
  onCleanup(() => observer.disconnect());
  return (
    <Show when={slot()} keyed>
      {(element) => (
        <Portal mount={element} ref={(wrapper: HTMLDivElement) => wrapper.setAttribute("data-slot", "sidebar-portal")}>
          {props.children}
        </Portal>
      )}
    </Show>
  );
}
