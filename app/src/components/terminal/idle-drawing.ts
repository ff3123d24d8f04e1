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

type Render = (this: IdleRenderer, core: unknown, forceAll?: boolean, viewportY?: number, scrollback?: unknown, scrollbarOpacity?: number) => unknown;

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
  return !!c && typeof c.isDirty === "function" && typeof c.getCursor === "function" && typeof c.getDimensions === "function";
}

function isSelections(value: unknown): value is Selections {
  const s = value as Partial<Selections> | null | undefined;
  return !!s && typeof s.getSelectionCoords === "function" && typeof s.getDirtySelectionRows === "function";
}

export interface IdleDrawing {
  /** The next drawing paints the whole screen, as after a new palette. */
  redrawAll(): void;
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

  const selectionOf = (self: IdleRenderer) => {
    const selections = self.selectionManager;
    if (!isSelections(selections)) return { dirty: false, coords: "" };
    return { dirty: selections.getDirtySelectionRows().size > 0, coords: JSON.stringify(selections.getSelectionCoords() ?? null) };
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
  };
}

interface FrameLoop {
  animationFrameId?: number;
  startRenderLoop(): void;
}

function hasFrameLoop(terminal: unknown): terminal is FrameLoop {
  const t = terminal as Partial<FrameLoop> | null;
  return !!t && typeof t.startRenderLoop === "function" && typeof t.animationFrameId === "number";
}

/**
 * Stops the open terminal's frame loop while its element is not on show (in a hidden tab or panel)
 * and starts it again when it is, which draws what the terminal received meanwhile. Returns the
 * undoing, or undefined for a terminal without that loop.
 */
export function pauseWhileHidden(terminal: unknown, element: HTMLElement): (() => void) | undefined {
  if (!hasFrameLoop(terminal) || typeof ResizeObserver !== "function") return undefined;
  let paused = false;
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
  };
  const observer = new ResizeObserver(follow);
  observer.observe(element);
  follow();
  return () => observer.disconnect();
}
