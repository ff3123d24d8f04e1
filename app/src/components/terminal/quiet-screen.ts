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
  const serializeNow = () => {
    try {
      return serialize();
    } catch {
      return "";
    }
  };
  return {
    changed() {
      kept = undefined;
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        try {
          kept = serialize();
        } catch {
          // Tried again when the screen is saved.
        }
      }, quietMs);
    },
    now() {
      return kept ?? serializeNow();
    },
    dispose() {
      clearTimeout(timer);
      timer = undefined;
      kept = undefined;
    },
  };
}
