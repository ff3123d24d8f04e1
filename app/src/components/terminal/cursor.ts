// The emulator's cursor as the terminal's state wants it: blinking while the terminal is on show and
// holds the keyboard, steady otherwise, and not drawn at all once the terminal's program is gone.
// The emulator only knows blinking and steady; the cursor is hidden through its renderer's state,
// which its typings keep private.

export type CursorLook = "blinking" | "steady" | "none";

export interface CursorState {
  shown: boolean;
  focused: boolean;
  ended: boolean;
}

export function cursorLook({ shown, focused, ended }: CursorState): CursorLook {
  if (ended) return "none";
  return shown && focused ? "blinking" : "steady";
}

interface BlinkingRenderer {
  cursorVisible: boolean;
}

function hasCursorState(renderer: unknown): renderer is BlinkingRenderer {
  return (
    typeof renderer === "object" &&
    renderer !== null &&
    "cursorVisible" in renderer &&
    typeof renderer.cursorVisible === "boolean"
  );
}

/**
 * Sets the cursor of the emulator with `options`, drawn by `renderer`, to `look`. A blinking cursor's
 * timer runs only while it blinks: a steady or hidden cursor has none. The next frame draws the change.
 */
export function setCursorLook(options: { cursorBlink?: boolean }, renderer: unknown, look: CursorLook): void {
  options.cursorBlink = look === "blinking";
  if (look !== "blinking" && hasCursorState(renderer)) renderer.cursorVisible = look === "steady";
}
