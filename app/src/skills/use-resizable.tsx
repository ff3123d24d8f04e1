import { createSignal, For, onCleanup, type JSX } from "solid-js";

export type Edge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

export interface ResizeLimits {
  minWidth: number;
  maxWidth: number;
  minHeight: number;
  maxHeight: number;
}

/** The marketplace's size limits, taken from the window when the dialog opens. */
export function plazaLimits(view: { width: number; height: number }): ResizeLimits & { width: number; height: number } {
  const maxWidth = Math.min(view.width * 0.9, 800);
  const maxHeight = Math.min(view.height * 0.9, 720);
  return {
    minWidth: 480,
    maxWidth,
    minHeight: 400,
    maxHeight,
    width: Math.min(620, maxWidth),
    height: Math.min(560, maxHeight),
  };
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/** The size after dragging `edge` by (dx, dy): twice the movement, since the centred box grows on both sides. */
export function resized(
  edge: Edge,
  start: { width: number; height: number },
  dx: number,
  dy: number,
  limits: ResizeLimits,
) {
  let width = start.width;
  let height = start.height;
  if (edge.includes("e")) width += 2 * dx;
  if (edge.includes("w")) width -= 2 * dx;
  if (edge.includes("s")) height += 2 * dy;
  if (edge.includes("n")) height -= 2 * dy;
  return {
    width: clamp(width, limits.minWidth, limits.maxWidth),
    height: clamp(height, limits.minHeight, limits.maxHeight),
  };
}

const cursors: Record<Edge, string> = {
  n: "ns-resize",
  s: "ns-resize",
  e: "ew-resize",
  w: "ew-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  nw: "nwse-resize",
  se: "nwse-resize",
};

function handleStyle(edge: Edge): JSX.CSSProperties {
  const base: JSX.CSSProperties = { position: "absolute", "z-index": 60, cursor: cursors[edge] };
  switch (edge) {
    case "n":
      return { ...base, top: "-6px", left: "12px", right: "12px", height: "6px" };
    case "s":
      return { ...base, bottom: "-6px", left: "12px", right: "12px", height: "6px" };
    case "e":
      return { ...base, right: "-6px", top: "12px", bottom: "12px", width: "6px" };
    case "w":
      return { ...base, left: "-6px", top: "12px", bottom: "12px", width: "6px" };
    case "ne":
      return { ...base, top: "-6px", right: "-6px", width: "12px", height: "12px" };
    case "nw":
      return { ...base, top: "-6px", left: "-6px", width: "12px", height: "12px" };
    case "se":
      return { ...base, bottom: "-6px", right: "-6px", width: "12px", height: "12px" };
    case "sw":
      return { ...base, bottom: "-6px", left: "-6px", width: "12px", height: "12px" };
  }
}

/** A centred box resized from its edges and corners. */
export function useResizable(limits: ResizeLimits, initial: { width: number; height: number }) {
  const [size, setSize] = createSignal(initial);
  let stop: (() => void) | undefined;

  function start(edge: Edge, event: PointerEvent) {
    event.preventDefault();
    stop?.();
    const origin = { x: event.clientX, y: event.clientY, size: size() };
    const move = (next: PointerEvent) =>
      setSize(resized(edge, origin.size, next.clientX - origin.x, next.clientY - origin.y, limits));
    const up = () => stop?.();
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
    stop = () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
      stop = undefined;
    };
  }
  onCleanup(() => stop?.());

  const ResizeHandles = () => (
    <For each={["n", "s", "e", "w", "ne", "nw", "se", "sw"] as Edge[]}>
      {(edge) => (
        <div
          data-slot="resize-handle"
          data-edge={edge}
          style={handleStyle(edge)}
          onPointerDown={(event) => start(edge, event)}
        />
      )}
    </For>
  );
  return { size, ResizeHandles };
}
