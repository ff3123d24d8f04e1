// ghostty-web's canvas renderer reads the screen a row at a time through the core's `getLine(y)`,
// and each of those calls copies the whole screen out of the WebAssembly core and decodes every
// cell of it to hand back one row. A full drawing, which is every frame while output scrolls,
// decodes the screen once per row: rows x rows x columns cells, tens of thousands for a wide panel.
// Nothing changes the screen while a drawing runs, so the screen is decoded once per drawing and
// each row is cut from that copy.

interface ScreenCell {
  [field: string]: unknown;
}

interface ScreenCore {
  readonly rows: number;
  readonly cols: number;
  update(): unknown;
  getViewport(): ScreenCell[];
  getLine(y: number): ScreenCell[] | null;
}

type Render = (this: unknown, core: unknown, ...rest: unknown[]) => unknown;

function isScreenCore(core: unknown): core is ScreenCore {
  const candidate = core as Partial<ScreenCore> | null;
  return (
    !!candidate &&
    typeof candidate.update === "function" &&
    typeof candidate.getViewport === "function" &&
    typeof candidate.getLine === "function" &&
    typeof candidate.rows === "number" &&
    typeof candidate.cols === "number"
  );
}

/**
 * Makes the emulator's renderer decode the screen once per drawing. A renderer without the
 * expected drawing method (another version of ghostty-web) is left as it is.
 */
export function readScreenOncePerDraw(terminal: { renderer?: unknown }): boolean {
  const renderer = terminal.renderer as { render?: Render } | undefined;
  const render = renderer?.render;
  if (!renderer || typeof render !== "function") return false;
  renderer.render = function (core, ...rest) {
    if (!isScreenCore(core)) return render.call(this, core, ...rest);
    const own = Object.prototype.hasOwnProperty.call(core, "getLine");
    const getLine = core.getLine;
    let screen: ScreenCell[] | undefined;
    core.getLine = function (this: ScreenCore, y: number) {
      if (y < 0 || y >= this.rows) return null;
      if (!screen) {
        this.update();
        screen = this.getViewport();
      }
      const start = y * this.cols;
      // Copies, as the core's own reading gives: the decoded cells are reused by the next read.
      return screen.slice(start, start + this.cols).map((cell) => ({ ...cell }));
    };
    try {
      return render.call(this, core, ...rest);
    } finally {
      if (own) core.getLine = getLine;
      else delete (core as Partial<ScreenCore>).getLine;
    }
  };
  return true;
}
