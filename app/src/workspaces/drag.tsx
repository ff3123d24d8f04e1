import { useDragDropContext, type DragEvent, type Transformer } from "@thisbeyond/solid-dnd";

/** The id of an event's draggable when it is a text. */
export function getDraggableId(event: Pick<DragEvent, "draggable">): string | undefined {
  const id = event.draggable?.id;
  return typeof id === "string" ? id : undefined;
}

function constrain(axis: "x" | "y") {
  const context = useDragDropContext();
  if (!context) return null;
  const [, actions] = context;
  const transformer: Transformer = {
    id: `constrain-${axis}-axis`,
    order: 100,
    callback: (transform) => ({ ...transform, [axis]: 0 }),
  };
  actions.onDragStart(({ draggable }) => {
    if (draggable) actions.addTransformer("draggables", draggable.id, transformer);
  });
  actions.onDragEnd(({ draggable }) => {
    if (draggable) actions.removeTransformer("draggables", draggable.id, transformer.id);
  });
  return null;
}

/** Keeps a dragged item on its column: its sideways offset stays 0 while it moves. */
export function ConstrainDragXAxis() {
  return constrain("x");
}

/** Keeps a dragged item on its row: its vertical offset stays 0 while it moves. */
export function ConstrainDragYAxis() {
  return constrain("y");
}
