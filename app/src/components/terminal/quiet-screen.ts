// A terminal's screen serialised ahead of a save, once its output has gone quiet. A full scrollback
// takes a while to serialise, and the app waits for the page's save only briefly when it quits or
// closes its window, on a loaded machine too: the save then only hands in the kept screen.

export interface QuietScreen {
  /** Something changed the screen (output written, a resize): the kept one is stale. */
  changed(): void;
  /** The screen as it is: the kept one while nothing changed it since, or serialised now. */
  now(): string;
  dispose(): void;
}

// Output quiet for this long: the screen is serialised for a later save.
const defaultQuietMs = 1000;

export function keepQuietScreen(serialize: () => string, quietMs = defaultQuietMs): QuietScreen {
  let kept: string | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A screen that fails to serialise is not kept: the save tries again, and hands in an empty one.
  const tried = () => {
    try {
      return serialize();
    } catch {
      return undefined;
    }
  };
  return {
    changed() {
      kept = undefined;
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        kept = tried();
      }, quietMs);
    },
    now() {
      return kept ?? tried() ?? "";
    },
    dispose() {
      clearTimeout(timer);
      timer = undefined;
      kept = undefined;
    },
  };
}
