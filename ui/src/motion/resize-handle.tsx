import { createSignal, onCleanup, type JSX } from "solid-js";

export interface ResizeHandleProps {
  direction: "horizontal" | "vertical";
  edge?: "start" | "end";
  size: number;
  min: number;
  max: number;
  onResize: (size: number) => void;
  onCollapse?: () => void;
  collapseThreshold?: number;
  class?: string;
}

/** The new size for a pointer movement: growth towards the handle's edge, clamped. */
export function resizedSize(
  props: Pick<ResizeHandleProps, "direction" | "edge" | "min" | "max">,
  start: { x: number; y: number; size: number },
  pointer: { x: number; y: number },
): { clamped: number; raw: number } {
  const edge = props.edge ?? (props.direction === "horizontal" ? "end" : "start");
  const delta =
    props.direction === "horizontal"
      ? edge === "end"
        ? pointer.x - start.x
        : start.x - pointer.x
      : edge === "end"
        ? pointer.y - start.y
        : start.y - pointer.y;
  const raw = start.size + delta;
  return { raw, clamped: Math.min(props.max, Math.max(props.min, raw)) };
}

export function ResizeHandle(props: ResizeHandleProps): JSX.Element {
  const [dragging, setDragging] = createSignal(false);
  let stop: (() => void) | undefined;
  onCleanup(() => stop?.());

  const onMouseDown = (event: MouseEvent) => {
    event.preventDefault();
    const start = { x: event.clientX, y: event.clientY, size: props.size };
    const body = document.body.style;
    const saved = { userSelect: body.userSelect, overflow: body.overflow };
    body.userSelect = "none";
    body.overflow = "hidden";
    setDragging(true);
    let last = start.size;
    const move = (moveEvent: MouseEvent) => {
      const next = resizedSize(props, start, { x: moveEvent.clientX, y: moveEvent.clientY });
      last = next.raw;
      props.onResize(next.clamped);
    };
    const up = () => {
      stop?.();
      if (props.onCollapse && (props.collapseThreshold ?? 0) > 0 && last < (props.collapseThreshold ?? 0))
        props.onCollapse();
    };
    stop = () => {
      body.userSelect = saved.userSelect;
      body.overflow = saved.overflow;
      setDragging(false);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      stop = undefined;
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  return (
    <div
      data-component="resize-handle"
      data-direction={props.direction}
      data-edge={props.edge ?? (props.direction === "horizontal" ? "end" : "start")}
      data-dragging={dragging() ? "" : undefined}
      class={props.class}
      onMouseDown={onMouseDown}
    />
  );
}
