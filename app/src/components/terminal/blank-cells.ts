// ghostty-web's canvas renderer draws the text of every cell of a changed row, blank ones too: a
// font, a colour and a `fillText(" ")` for each. Output such as a log or a long listing leaves most
// of each row blank, and with the screen scrolling on every frame those calls are most of the cost
// of drawing. A blank cell's text paints nothing (its background is drawn in a pass of its own), so
// its text pass is skipped; a cell with a line through or under it, or a link under the pointer,
// is still drawn in full.

const underline = 4;
const strikethrough = 8;

export interface RenderedCell {
  codepoint: number;
  flags: number;
  grapheme_len?: number;
  hyperlink_id?: number;
}

/** True when drawing the cell's text would paint nothing. */
export function paintsNoText(cell: RenderedCell, linkHovered: boolean): boolean {
  if (cell.codepoint !== 0 && cell.codepoint !== 32) return false;
  if (cell.grapheme_len) return false;
  if (cell.flags & (underline | strikethrough)) return false;
  return !linkHovered && !cell.hyperlink_id;
}

type CellText = (this: CellRenderer, cell: RenderedCell, column: number, row: number) => void;

interface CellRenderer {
  renderCellText?: CellText;
  hoveredLinkRange?: unknown;
  hoveredHyperlinkId?: number;
}

/**
 * Makes the emulator's renderer skip the text of blank cells. A renderer without the expected
 * per-cell method (another version of ghostty-web) is left as it is.
 */
export function skipBlankCellText(terminal: { renderer?: unknown }): boolean {
  const renderer = terminal.renderer as CellRenderer | undefined;
  const drawText = renderer?.renderCellText;
  if (!renderer || typeof drawText !== "function") return false;
  renderer.renderCellText = function (cell, column, row) {
    if (paintsNoText(cell, !!this.hoveredLinkRange || !!this.hoveredHyperlinkId)) return;
    drawText.call(this, cell, column, row);
  };
  return true;
}
