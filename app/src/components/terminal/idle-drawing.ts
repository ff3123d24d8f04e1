// ghostty-web's terminal calls its canvas renderer on every animation frame while it is open, and
// the renderer draws on each call: the cursor, and with a blinking cursor its whole row. The canvas
// then changes 60 times a second and the window is composited as often, for a terminal where
// nothing happens, and every terminal of the panel does so, the hidden ones too.
//
// Here a drawing is skipped when it would paint what the canvas already shows, and a hidden
// terminal's frame loop is stopped until it is shown again. Both read the renderer's and the
// terminal's own state, which their typings keep private; a version without it is left as it is.

interface Cursor {
  x: number;
  y: number;
  visible: boolean;
}

interface DrawnCore {
  isDirty(): boolean;
  getCursor(): Cursor;
  getDimensions(): { cols: number; rows: number };
}

interface Selections {
  getSelectionCoords(): unknown;
  getDirtySelectionRows(): { size: number };
}

interface IdleRenderer {
  render: Render;
  canvas: HTMLCanvasElement;
  metrics: { width: number; height: number };
  devicePixelRatio: number;
  lastCursorPosition: { x: number; y: number };
  lastViewportY: number;
  cursorVisible: boolean;
  selectionManager?: Selections;
  hoveredHyperlinkId?: number;
  previousHoveredHyperlinkId?: number;
  hoveredLinkRange?: unknown;
  previousHoveredLinkRange?: unknown;
}

type Render = (
  this: IdleRenderer,
  core: unknown,
  forceAll?: boolean,
  viewportY?: number,
  scrollback?: unknown,
  scrollbarOpacity?: number,
) => unknown;

function isIdleRenderer(renderer: unknown): renderer is IdleRenderer {
  const r = renderer as Partial<IdleRenderer> | null | undefined;
  return (
    !!r &&
    typeof r.render === "function" &&
    typeof r.canvas === "object" &&
    r.canvas !== null &&
    typeof r.metrics?.width === "number" &&
    typeof r.metrics.height === "number" &&
    typeof r.devicePixelRatio === "number" &&
    typeof r.lastCursorPosition?.x === "number" &&
    typeof r.lastViewportY === "number" &&
    typeof r.cursorVisible === "boolean"
  );
}

function isDrawnCore(core: unknown): core is DrawnCore {
  const c = core as Partial<DrawnCore> | null;
  return (
    !!c && typeof c.isDirty === "function" && typeof c.getCursor === "function" && typeof c.getDimensions === "function"
  );
}

function isSelections(value: unknown): value is Selections {
  const s = value as Partial<Selections> | null | undefined;
  return !!s && typeof s.getSelectionCoords === "function" && typeof s.getDirtySelectionRows === "function";
}

export interface IdleDrawing {
  /** The next drawing paints the whole screen, as after a new palette. */
  redrawAll(): void;
  /** Whether the latest drawing asked for was skipped, as it would have changed nothing. */
  readonly skipped: boolean;
}

/**
 * Makes the emulator's renderer skip a drawing that would change nothing on its canvas: the screen,
 * the cursor and its blink, the view, the selection, a link under the pointer and the scrollbar are
 * as last drawn. Returns undefined, leaving the renderer as it is, for a renderer without that state.
 */
export function drawOnlyChanges(terminal: { renderer?: unknown }): IdleDrawing | undefined {
  const renderer = terminal.renderer;
  if (!isIdleRenderer(renderer)) return undefined;
  const render = renderer.render;
  let drawn: { cursor: Cursor; cursorShown: boolean; opacity: number | undefined; selection: string } | undefined;
  let redrawAll = false;
  let skipped = false;

  const selectionOf = (self: IdleRenderer) => {
    const selections = self.selectionManager;
    if (!isSelections(selections)) return { dirty: false, coords: "" };
    return {
      dirty: selections.getDirtySelectionRows().size > 0,
      coords: JSON.stringify(selections.getSelectionCoords() ?? null),
    };
  };

  renderer.render = function (this: IdleRenderer, core, forceAll = false, viewportY = 0, scrollback, scrollbarOpacity) {
    if (!isDrawnCore(core)) return render.call(this, core, forceAll, viewportY, scrollback, scrollbarOpacity);
    const cursor = core.getCursor();
    const { cols, rows } = core.getDimensions();
    const selection = selectionOf(this);
    const unchanged =
      drawn !== undefined &&
      !forceAll &&
      !redrawAll &&
      !core.isDirty() &&
      this.canvas.width === cols * this.metrics.width * this.devicePixelRatio &&
      this.canvas.height === rows * this.metrics.height * this.devicePixelRatio &&
      viewportY === this.lastViewportY &&
      cursor.x === drawn.cursor.x &&
      cursor.y === drawn.cursor.y &&
      cursor.visible === drawn.cursor.visible &&
      this.cursorVisible === drawn.cursorShown &&
      scrollbarOpacity === drawn.opacity &&
      !selection.dirty &&
      selection.coords === drawn.selection &&
      this.hoveredHyperlinkId === this.previousHoveredHyperlinkId &&
      JSON.stringify(this.hoveredLinkRange) === JSON.stringify(this.previousHoveredLinkRange);
    skipped = unchanged;
    if (unchanged) return undefined;
    const all = forceAll || redrawAll;
    redrawAll = false;
    const result = render.call(this, core, all, viewportY, scrollback, scrollbarOpacity);
    drawn = {
      cursor: { x: cursor.x, y: cursor.y, visible: cursor.visible },
      cursorShown: this.cursorVisible,
      opacity: scrollbarOpacity,
      selection: selectionOf(this).coords,
    };
    return result;
  };
  return {
    redrawAll: () => {
      redrawAll = true;
    },
    get skipped() {
      return skipped;
    },
  };
}

/**
 * Runs `open`, which makes the emulator's canvas, with every 2D context asked for meanwhile kept in
 * the page's memory. WebKit otherwise hands the canvas to the compositor as a layer of its own, and
 * while such a layer is on the page every change anywhere on it, a blinking cursor's included,
 * composites the whole window again; on a machine without a graphics device that is a software
 * rasteriser's tenth of a second a time. Drawn in memory, the canvas is painted like any other part
 * of the page, and only what changed is composited.
 */
export function withCanvasInMemory<T>(open: () => T): T {
  const prototype = HTMLCanvasElement.prototype;
  const own = Object.getOwnPropertyDescriptor(prototype, "getContext");
  const getContext = prototype.getContext;
  prototype.getContext = function (this: HTMLCanvasElement, type: string, options?: unknown) {
    const inMemory =
      type === "2d"
        ? { ...(typeof options === "object" && options !== null ? options : {}), willReadFrequently: true }
        : options;
    return getContext.call(this, type, inMemory);
  } as typeof getContext;
  try {
    return open();
  } finally {
    if (own) Object.defineProperty(prototype, "getContext", own);
    else delete (prototype as { getContext?: unknown }).getContext;
  }
}

interface FrameLoop {
  animationFrameId?: number;
  startRenderLoop(): void;
}

interface DemandLoop extends FrameLoop {
  element?: HTMLElement;
  renderer: { resize(...args: unknown[]): unknown };
  selectionManager?: { requestRender(): void };
  wasmTerm: { write(...args: unknown[]): unknown; resize(...args: unknown[]): unknown };
}

function hasDemandLoop(terminal: unknown): terminal is DemandLoop {
  const t = terminal as Partial<DemandLoop> | null;
  return (
    hasFrameLoop(terminal) &&
    typeof t?.renderer?.resize === "function" &&
    typeof t.wasmTerm?.write === "function" &&
    typeof t.wasmTerm.resize === "function" &&
    (t.selectionManager === undefined || typeof t.selectionManager.requestRender === "function")
  );
}

/** Calls `changed` after every call of the methods `names` of `target`. */
function afterCalls(target: object, names: string[], changed: () => void) {
  const methods = target as Record<string, (...args: unknown[]) => unknown>;
  for (const name of names) {
    const method = methods[name];
    methods[name] = function (this: unknown, ...args: unknown[]) {
      try {
        return method.apply(this, args);
      } finally {
        changed();
      }
    };
  }
}

function hasDataFields(target: object, names: string[]): boolean {
  return names.every((name) => {
    const field = Object.getOwnPropertyDescriptor(target, name);
    return !!field && "value" in field && !!field.writable && !!field.configurable;
  });
}

/** Turns the own data fields `names` of `target` into fields that call `changed` when set to a new value. */
function watchFields(target: object, names: string[], changed: (name: string, value: unknown) => void) {
  for (const name of names) {
    let value: unknown = Object.getOwnPropertyDescriptor(target, name)?.value;
    Object.defineProperty(target, name, {
      configurable: true,
      enumerable: true,
      get: () => value,
      set: (next: unknown) => {
        if (Object.is(next, value)) return;
        value = next;
        changed(name, next);
      },
    });
  }
}

/**
 * Runs the open terminal's frame loop only while there is something to draw: the loop stops after a
 * frame whose drawing `drawing` skipped, and whatever changes what a drawing would show starts it
 * again for the next frame: output, a resize, the view's place, the cursor's blink, the selection, a
 * link under the pointer, the scroll bar's fading, a new palette (through `wake`). Each such change
 * is drawn in the same frame as with the loop running all the time. Returns undefined, leaving the
 * loop as it is, for a terminal without the expected state.
 */
export function drawOnDemand(terminal: unknown, drawing: IdleDrawing): { wake(): void } | undefined {
  if (!hasDemandLoop(terminal)) return undefined;
  const renderer = terminal.renderer;
  let waking: number | undefined;
  const wake = () => {
    if (terminal.animationFrameId !== undefined || waking !== undefined) return;
    waking = requestAnimationFrame(() => {
      waking = undefined;
      // A terminal out of sight keeps its loop stopped until it is shown (`pauseWhileHidden`).
      const shown = !terminal.element || terminal.element.getClientRects().length > 0;
      if (terminal.animationFrameId === undefined && shown) terminal.startRenderLoop();
    });
  };
  const terminalFields = ["viewportY", "scrollbarOpacity", "wasmTerm"];
  const rendererFields = ["cursorVisible", "hoveredHyperlinkId", "hoveredLinkRange"];
  if (!hasDataFields(terminal, [...terminalFields, "animationFrameId"]) || !hasDataFields(renderer, rendererFields))
    return undefined;
  watchFields(terminal, terminalFields, (name, value) => {
    // A reset makes a new core.
    if (name === "wasmTerm" && typeof value === "object" && value !== null)
      afterCalls(value, ["write", "resize"], wake);
    wake();
  });
  watchFields(renderer, rendererFields, wake);
  afterCalls(terminal.wasmTerm, ["write", "resize"], wake);
  afterCalls(renderer, ["resize"], wake);
  if (terminal.selectionManager) afterCalls(terminal.selectionManager, ["requestRender"], wake);

  // The loop asks for its next frame right after each drawing: after a skipped one, it is not asked.
  let frame = terminal.animationFrameId;
  Object.defineProperty(terminal, "animationFrameId", {
    configurable: true,
    enumerable: true,
    get: () => frame,
    set: (next: number | undefined) => {
      if (next !== undefined && drawing.skipped) {
        cancelAnimationFrame(next);
        frame = undefined;
        return;
      }
      frame = next;
    },
  });
  return { wake };
}

function hasFrameLoop(terminal: unknown): terminal is FrameLoop {
  const t = terminal as Partial<FrameLoop> | null;
  return !!t && typeof t.startRenderLoop === "function" && typeof t.animationFrameId === "number";
}

/**
 * Stops the open terminal's frame loop while its element is not on show (in a hidden tab or panel)
 * and starts it again when it is, which draws what the terminal received meanwhile; `onShown` hears
 * each change, and the state at the start. Returns the undoing, or undefined for a terminal without
 * that loop.
 */
export function pauseWhileHidden(
  terminal: unknown,
  element: HTMLElement,
  onShown?: (shown: boolean) => void,
): (() => void) | undefined {
  if (!hasFrameLoop(terminal) || typeof ResizeObserver !== "function") return undefined;
  let paused = false;
  let known: boolean | undefined;
  const follow = () => {
    const shown = element.getClientRects().length > 0;
    if (!shown && !paused) {
      if (terminal.animationFrameId !== undefined) cancelAnimationFrame(terminal.animationFrameId);
      terminal.animationFrameId = undefined;
      paused = true;
    } else if (shown && paused) {
      paused = false;
      terminal.startRenderLoop();
    }
    if (shown !== known) {
      known = shown;
      onShown?.(shown);
    }
  };
  const observer = new ResizeObserver(follow);
  observer.observe(element);
  follow();
  return () => observer.disconnect();
}
