// Reordering file tabs by dragging them along the strip.
import type { DragEvent } from "@thisbeyond/solid-dnd";

export interface TabDragOptions {
  setActiveDraggable: (key: string | undefined) => void;
  tabs: () => { all(): string[]; move(key: string, index: number): void };
}

export function createTabDragHandlers(options: TabDragOptions) {
  const idOf = (item: { id: string | number } | null | undefined) =>
    typeof item?.id === "string" ? item.id : undefined;
  return {
    handleDragStart(event: Pick<DragEvent, "draggable">) {
      const key = idOf(event.draggable);
      if (key) options.setActiveDraggable(key);
    },
    handleDragOver(event: Pick<DragEvent, "draggable" | "droppable">) {
      const from = idOf(event.draggable);
      const to = idOf(event.droppable);
      if (!from || !to) return;
      const all = options.tabs().all();
      const fromIndex = all.indexOf(from);
      const toIndex = all.indexOf(to);
      if (fromIndex < 0 || toIndex < 0 || fromIndex === toIndex) return;
      options.tabs().move(from, toIndex);
    },
    handleDragEnd() {
      options.setActiveDraggable(undefined);
    },
  };
}
