import { dragRange, type LineSide, type SelectedLineRange } from "./lines";
import { lineAt } from "./dom";

interface DragState {
  start: { line: number; side: LineSide };
  current: { line: number; side: LineSide };
  moved: boolean;
}

export interface LineDragOptions {
  mode: "diff" | "code";
  root: HTMLElement;
  shadow: () => ShadowRoot | undefined;
  enabled: () => boolean;
  /** Shows and reports a selection while the gesture runs. */
  select: (range: SelectedLineRange) => void;
  /** Reports the selection the gesture ended with. */
  end: () => void;
}

/** The row under a pointer event, unless it is on the number column (which the library handles). */
function pointerLine(event: PointerEvent | MouseEvent) {
  for (const target of event.composedPath()) {
    if (!(target instanceof Element)) continue;
    if (target.hasAttribute("data-column-number") || target.hasAttribute("data-gutter")) return undefined;
    if (target.hasAttribute("data-line")) return lineAt(target);
  }
  return undefined;
}

/** Reads the selected text range inside the shadow root as a line range. */
export function textSelectionRange(shadow: ShadowRoot, mode: "diff" | "code"): SelectedLineRange | undefined {
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return undefined;
  let range: AbstractRange | undefined;
  const composed = (selection as Selection & { getComposedRanges?: (...args: unknown[]) => StaticRange[] })
    .getComposedRanges;
  if (composed) {
    try {
      range = composed.call(selection, { shadowRoots: [shadow] })[0];
    } catch {
      range = composed.call(selection, shadow)[0];
    }
  }
  range ??= selection.getRangeAt(0);
  if (!range || !shadow.contains(range.startContainer) || !shadow.contains(range.endContainer)) return undefined;
  const start = lineAt(range.startContainer);
  const end = lineAt(range.endContainer);
  if (!start || !end) return undefined;
  return dragRange(mode, start, end);
}

/**
 * Selecting lines by pressing on a code row and dragging: a click selects one line and ends at once;
 * a drag follows the pointer and, when released, takes the text selection as the final range.
 */
export function setupLineDrag(options: LineDragOptions): () => void {
  let drag: DragState | undefined;
  let dragFrame: number | undefined;
  let textFrame: number | undefined;

  const schedule = () => {
    if (dragFrame !== undefined) return;
    dragFrame = requestAnimationFrame(() => {
      dragFrame = undefined;
      if (drag) options.select(dragRange(options.mode, drag.start, drag.current));
    });
  };
  const textStep = () => {
    const shadow = options.shadow();
    const range = shadow && textSelectionRange(shadow, options.mode);
    if (range) options.select(range);
  };
  const scheduleText = (then?: () => void) => {
    if (textFrame !== undefined) cancelAnimationFrame(textFrame);
    textFrame = requestAnimationFrame(() => {
      textFrame = undefined;
      textStep();
      then?.();
    });
  };

  const onDown = (event: PointerEvent) => {
    if (!options.enabled() || event.button !== 0) return;
    const at = pointerLine(event);
    if (!at) return;
    drag = { start: at, current: at, moved: false };
  };
  const onMove = (event: PointerEvent) => {
    if (!drag) return;
    if ((event.buttons & 1) === 0) {
      drag = undefined;
      return;
    }
    const at = pointerLine(event);
    if (!at || (at.line === drag.current.line && at.side === drag.current.side)) return;
    drag.current = at;
    drag.moved = true;
    schedule();
  };
  const onUp = () => {
    const finished = drag;
    drag = undefined;
    if (!finished) return;
    if (!finished.moved) {
      options.select(dragRange(options.mode, finished.start, finished.start));
      options.end();
      return;
    }
    scheduleText(() => options.end());
  };
  const onSelectionChange = () => {
    if (!drag) return;
    const selection = document.getSelection();
    if (selection && !selection.isCollapsed && selection.toString() !== "") scheduleText();
  };

  options.root.addEventListener("pointerdown", onDown);
  options.root.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onUp);
  document.addEventListener("selectionchange", onSelectionChange);
  return () => {
    options.root.removeEventListener("pointerdown", onDown);
    options.root.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    document.removeEventListener("selectionchange", onSelectionChange);
    if (dragFrame !== undefined) cancelAnimationFrame(dragFrame);
    if (textFrame !== undefined) cancelAnimationFrame(textFrame);
    drag = undefined;
  };
}
