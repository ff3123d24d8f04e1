// Keeps a file tab's scroll position: the body scrolls vertically, the code view's own scrollers
// sideways. Positions are written at most once per animation frame and restored on request.

export interface ScrollPosition {
  x: number;
  y: number;
}

/** The code view's horizontal scrollers that currently have a width, in its light and shadow trees. */
export function codeScrollers(body: HTMLElement): HTMLElement[] {
  const found = new Set<HTMLElement>(body.querySelectorAll<HTMLElement>("[data-code]"));
  // The viewer library draws into the shadow root of its container element.
  for (const host of body.querySelectorAll<HTMLElement>('diffs-container, [data-component="code"]')) {
    const shadow = host.shadowRoot;
    if (shadow) for (const element of shadow.querySelectorAll<HTMLElement>("[data-code]")) found.add(element);
  }
  return [...found].filter((element) => element.clientWidth > 0);
}

export interface ScrollMemoryOptions {
  read: () => ScrollPosition | undefined;
  write: (position: ScrollPosition) => void;
  frame?: (callback: () => void) => number;
  cancelFrame?: (id: number) => void;
}

export function createScrollMemory(body: HTMLElement, options: ScrollMemoryOptions) {
  const frame = options.frame ?? ((callback: () => void) => requestAnimationFrame(callback));
  const cancelFrame = options.cancelFrame ?? ((id: number) => cancelAnimationFrame(id));
  let watched: HTMLElement[] = [];
  let pending: ScrollPosition | undefined;
  let writeFrame: number | undefined;
  let restoreFrame: number | undefined;
  let refreshed = false;

  function queue(position: ScrollPosition) {
    pending = position;
    if (writeFrame !== undefined) return;
    writeFrame = frame(() => {
      writeFrame = undefined;
      const next = pending;
      pending = undefined;
      if (next) options.write(next);
    });
  }

  const onCodeScroll = (event: Event) =>
    queue({ x: (event.currentTarget as HTMLElement).scrollLeft, y: body.scrollTop });
  function refresh() {
    const next = codeScrollers(body);
    for (const element of watched) if (!next.includes(element)) element.removeEventListener("scroll", onCodeScroll);
    for (const element of next)
      if (!watched.includes(element)) element.addEventListener("scroll", onCodeScroll, { passive: true });
    watched = next;
  }

  const onBodyScroll = () => {
    if (!refreshed) {
      refreshed = true;
      refresh();
    }
    queue({ x: watched[0]?.scrollLeft ?? body.scrollLeft, y: body.scrollTop });
  };
  body.addEventListener("scroll", onBodyScroll, { passive: true });

  function restoreNow() {
    refresh();
    const position = options.read();
    if (!position) return;
    if (watched.length === 0) {
      if (body.scrollLeft !== position.x) body.scrollLeft = position.x;
    } else {
      for (const element of watched) if (element.scrollLeft !== position.x) element.scrollLeft = position.x;
    }
    if (body.scrollTop !== position.y) body.scrollTop = position.y;
  }

  return {
    /** Restores the stored position in the next frame. */
    restore() {
      if (restoreFrame !== undefined) cancelFrame(restoreFrame);
      restoreFrame = frame(() => {
        restoreFrame = undefined;
        restoreNow();
      });
    },
    dispose() {
      body.removeEventListener("scroll", onBodyScroll);
      for (const element of watched) element.removeEventListener("scroll", onCodeScroll);
      watched = [];
      if (writeFrame !== undefined) cancelFrame(writeFrame);
      if (restoreFrame !== undefined) cancelFrame(restoreFrame);
      if (pending) options.write(pending);
    },
  };
}
