import { showToast } from "@velmor/ui/src/toast";
import { createEffect, on, onCleanup, onMount, splitProps, type ComponentProps, type JSX } from "solid-js";
import type { TerminalTab } from "../../context/terminal/terminal";
import { monoFontFamily, useSettings } from "../../context/settings/settings";
import { useSDK } from "../../context/sdk/sdk";
import { useLanguage } from "../../i18n";
import { useCommand } from "../../command/command";
import { onSaveNowAfterQuickSaves, type SaveNowDetail } from "../../utils/save-now";
import { skipBlankCellText } from "./blank-cells";
import { createTypedInput, terminalSocketUrl, utf8Length, withoutSecret } from "./connection";
import { loadGhostty } from "./ghostty";
import { cursorLook, setCursorLook, type CursorState } from "./cursor";
import { drawOnDemand, drawOnlyChanges, pauseWhileHidden, withCanvasInMemory, type IdleDrawing } from "./idle-drawing";
import { handleTerminalKey } from "./keys";
import { createOutputPump, type OutputPump } from "./output-pump";
import { keepQuietScreen, type QuietScreen } from "./quiet-screen";
import { readScreenOncePerDraw } from "./screen-reads";
import { SerializeAddon } from "./serialize";
import { currentPalette, watchPalette, type TerminalPalette } from "./theme";
import "./terminal.css";

export type TerminalScreen = Pick<TerminalTab, "id" | "buffer" | "rows" | "cols" | "scrollY" | "cursor">;

export interface TerminalProps extends Omit<ComponentProps<"div">, "onConnect"> {
  pty: TerminalTab;
  /** The terminal's program is gone: its screen stays, without a cursor. */
  ended?: boolean;
  onConnect?: () => void;
  onConnectError?: (error: unknown) => void;
  /**
   * Takes the terminal's saved screen, with its id and no other field of the tab (a title given
   * meanwhile stays), and the save request that asked for it if any; gives what it still waits for
   * (the write).
   */
  onCleanup?: (screen: TerminalScreen, detail?: SaveNowDetail) => Promise<unknown> | void;
}

// About 10,000 lines of 80 columns: the emulator bounds its scrollback in bytes of screen pages.
const scrollbackBytes = 11_000_000;

type Emulator = InstanceType<Awaited<ReturnType<typeof loadGhostty>>["module"]["Terminal"]>;

/** The emulator's canvas renderer, which its typings keep private. */
function rendererOf(term: object): unknown {
  return "renderer" in term ? term.renderer : undefined;
}

function isThemedRenderer(renderer: unknown): renderer is { setTheme(theme: TerminalPalette): void } {
  return (
    typeof renderer === "object" &&
    renderer !== null &&
    "setTheme" in renderer &&
    typeof renderer.setTheme === "function"
  );
}

function serverPassword(): string | undefined {
  const value = (window as { __FERNWICK__?: { serverPassword?: string } }).__FERNWICK__?.serverPassword;
  return value ? value : undefined;
}

/** One pseudo-terminal of the agent server, drawn by ghostty-web and streamed over its WebSocket. */
export function Terminal(props: TerminalProps): JSX.Element {
  const [local, rest] = splitProps(props, [
    "pty",
    "ended",
    "class",
    "classList",
    "onConnect",
    "onConnectError",
    "onCleanup",
  ]);
  const sdk = useSDK();
  const settings = useSettings();
  const language = useLanguage();
  const command = useCommand();
  let element!: HTMLDivElement;
  let emulator: Emulator | undefined;
  let serializer: SerializeAddon | undefined;
  let socket: WebSocket | undefined;
  let pump: OutputPump | undefined;
  let quiet: QuietScreen | undefined;
  let drawing: IdleDrawing | undefined;
  let frames: { wake(): void } | undefined;
  // What the cursor shows follows these; set once the emulator is open.
  let cursorState: CursorState | undefined;
  const showCursor = (change: Partial<CursorState>) => {
    if (!cursorState || !emulator) return;
    cursorState = { ...cursorState, ...change };
    setCursorLook(emulator.options, rendererOf(emulator), cursorLook(cursorState));
  };
  let gone = false;
  let failed = false;
  // Bytes of output shown, counted as the server counts them, for a later reconnect.
  let cursor: number | undefined;
  const cleanups: Array<() => void> = [];
  const password = serverPassword();

  const reportFailure = (error: unknown) => {
    if (failed || gone) return;
    failed = true;
    local.onConnectError?.(error);
  };

  const sendSize = () => {
    if (!emulator || socket?.readyState !== WebSocket.OPEN) return;
    void sdk.client.pty
      .update({ ptyID: local.pty.id, size: { cols: emulator.cols, rows: emulator.rows } })
      .catch(() => undefined);
  };

  function focusEmulator() {
    emulator?.focus();
    setTimeout(() => emulator?.textarea?.focus(), 0);
  }

  function saveScreen(detail?: SaveNowDetail): Promise<unknown> | void {
    if (!serializer || !local.onCleanup || !emulator) return;
    // Output still queued is written first: the screen kept while the output was quiet is then stale.
    pump?.drain();
    const buffer = quiet?.now() ?? "";
    // Serialising a full scrollback while output still came took a while: the shell waits on.
    detail?.stillSaving?.();
    return local.onCleanup(
      {
        id: local.pty.id,
        buffer,
        rows: emulator.rows,
        cols: emulator.cols,
        scrollY: emulator.getViewportY(),
        cursor,
      },
      detail,
    );
  }

  // The emulator's core takes its default colours when it is made, and the library does not repaint
  // on a later theme: the core is rebuilt with the new palette around the screen it showed.
  function applyPalette(term: Emulator, palette: TerminalPalette) {
    const renderer = rendererOf(term);
    if (!serializer || !isThemedRenderer(renderer)) return;
    pump?.drain();
    let screen = "";
    try {
      screen = serializer.serialize();
    } catch {
      screen = "";
    }
    const viewport = term.getViewportY();
    // Defined rather than assigned: the options' setter only warns that a new theme is not drawn.
    Object.defineProperty(term.options, "theme", {
      value: palette,
      writable: true,
      enumerable: true,
      configurable: true,
    });
    renderer.setTheme(palette);
    drawing?.redrawAll();
    frames?.wake();
    term.reset();
    term.write(screen, () => {
      if (!gone) term.scrollToLine(viewport);
    });
    quiet?.changed();
    element.style.backgroundColor = palette.background;
  }

  async function start() {
    const pty = local.pty;
    const fontFamily = monoFontFamily(settings.appearance.font());
    // The emulator measures its cells once: the font is loaded first, or the cells fit another font.
    const [{ module, newCore }] = await Promise.all([
      loadGhostty(),
      document.fonts?.load(`14px ${fontFamily}`).catch(() => undefined),
    ]);
    if (gone) return;
    const core = await newCore();
    if (gone) return;

    const restored = !!pty.buffer;
    cursor = restored ? pty.cursor : 0;
    const url = terminalSocketUrl({
      serverUrl: sdk.url,
      ptyId: pty.id,
      directory: sdk.directory,
      password,
      cursor: restored ? pty.cursor : undefined,
      skipReplay: restored && pty.cursor === undefined,
    });
    const ws = new WebSocket(url);
    if (gone) {
      ws.close(1000);
      return;
    }
    socket = ws;
    cleanups.push(() => {
      if (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN) ws.close(1000);
    });

    const palette = currentPalette();
    const term = new module.Terminal({
      ghostty: core,
      cursorBlink: true,
      cursorStyle: "bar",
      fontSize: 14,
      fontFamily,
      allowTransparency: true,
      theme: palette,
      scrollback: scrollbackBytes,
    });
    emulator = term;
    cleanups.push(() => term.dispose());
    const fit = new module.FitAddon();
    const serialize = new SerializeAddon();
    term.loadAddon(fit);
    term.loadAddon(serialize);
    serializer = serialize;
    const quietScreen = keepQuietScreen(() => serialize.serialize());
    quiet = quietScreen;
    cleanups.push(() => {
      serializer = undefined;
      quiet = undefined;
      quietScreen.dispose();
    });
    term.attachCustomKeyEventHandler((event) =>
      handleTerminalKey(
        event,
        { has: () => term.hasSelection(), text: () => term.getSelection() },
        command.isPaletteKey,
        command.isCommandKey,
      ),
    );
    withCanvasInMemory(() => term.open(element));
    cleanups.push(watchPalette((next) => applyPalette(term, next)));
    skipBlankCellText({ renderer: rendererOf(term) });
    readScreenOncePerDraw({ renderer: rendererOf(term) });
    drawing = drawOnlyChanges({ renderer: rendererOf(term) });
    if (drawing) frames = drawOnDemand(term, drawing);
    cursorState = {
      shown: element.getClientRects().length > 0,
      focused: document.activeElement === term.textarea,
      ended: !!local.ended,
    };
    showCursor({});
    const unpause = pauseWhileHidden(term, element, (shown) => showCursor({ shown }));
    if (unpause) cleanups.push(unpause);
    // The screen is pixels on a canvas; automation and accessibility tools read it from the emulator.
    Object.defineProperty(element, "emulator", { value: term, configurable: true });
    // Every terminal of the panel starts at once; only the one on show takes the keyboard.
    if (element.getClientRects().length > 0) focusEmulator();

    const output = createOutputPump((data) => {
      term.write(data);
      quietScreen.changed();
    });
    pump = output;
    cleanups.push(() => output.dispose());

    // The fit addon takes no new size for 50 ms after it resized the emulator, and its own observer
    // drops what changes meanwhile: a restored screen fitted to the panel and then moved above the
    // ended strip kept its rows under the strip. Each fit is tried again once that pause is over.
    let refitting: ReturnType<typeof setTimeout> | undefined;
    const refit = () => {
      fit.fit();
      clearTimeout(refitting);
      refitting = setTimeout(() => !gone && fit.fit(), 60);
    };
    cleanups.push(() => clearTimeout(refitting));

    if (pty.buffer) {
      if (pty.cols && pty.rows) term.resize(pty.cols, pty.rows);
      term.write(pty.buffer, () => {
        if (gone) return;
        if (pty.scrollY !== undefined) term.scrollToLine(pty.scrollY);
        refit();
      });
      quietScreen.changed();
    }
    refit();
    const resizes = new ResizeObserver(() => refit());
    resizes.observe(element);
    cleanups.push(() => resizes.disconnect());
    window.addEventListener("resize", refit);
    cleanups.push(() => window.removeEventListener("resize", refit));

    // The cursor blinks only while the terminal holds the keyboard.
    const textarea = term.textarea;
    if (textarea) {
      const onFocus = () => showCursor({ focused: true });
      const onBlur = () => showCursor({ focused: false });
      textarea.addEventListener("focus", onFocus);
      textarea.addEventListener("blur", onBlur);
      cleanups.push(() => {
        textarea.removeEventListener("focus", onFocus);
        textarea.removeEventListener("blur", onBlur);
      });
    }

    const resized = term.onResize(() => {
      quietScreen.changed();
      sendSize();
    });
    const input = createTypedInput(ws);
    const typed = term.onData((data) => input.type(data));
    cleanups.push(() => {
      resized.dispose();
      typed.dispose();
    });

    ws.addEventListener("open", () => {
      if (gone) return;
      local.onConnect?.();
      sendSize();
      input.opened();
    });
    ws.addEventListener("message", (event) => {
      if (gone || typeof event.data !== "string") return;
      if (cursor !== undefined) cursor += utf8Length(event.data);
      output.push(event.data);
    });
    ws.addEventListener("error", () => {
      if (gone || failed) return;
      // The event names the socket, whose address holds the password: only the terminal is named.
      console.error("WebSocket error:", `terminal ${pty.id}`);
      reportFailure(new Error(`WebSocket error: terminal ${pty.id}`));
    });
    ws.addEventListener("close", (event) => {
      if (gone || failed || event.code === 1000) return;
      reportFailure(new Error(`WebSocket closed abnormally: ${event.code}`));
    });
  }

  createEffect(
    on(
      () => !!local.ended,
      (ended) => showCursor({ ended }),
      { defer: true },
    ),
  );

  onMount(() => {
    // A reload saves the screen too: the page's components are not disposed then. Closing the
    // window or quitting gives no pagehide: the shell asks for the save first, and waits only a
    // while. A long scrollback takes a while to serialise, so the page's small stores go first.
    const onPageHide = () => void saveScreen();
    window.addEventListener("pagehide", onPageHide);
    cleanups.push(() => window.removeEventListener("pagehide", onPageHide));
    cleanups.push(onSaveNowAfterQuickSaves((detail) => saveScreen(detail)));

    start().catch((error: unknown) => {
      if (gone) return;
      const message = error instanceof Error ? withoutSecret(error.message, password) : "";
      showToast({
        variant: "error",
        title: language.t("terminal.connectionLost.title"),
        description: message || language.t("terminal.connectionLost.description"),
      });
      reportFailure(error);
    });
  });

  onCleanup(() => {
    gone = true;
    saveScreen();
    for (const undo of cleanups.reverse()) {
      try {
        undo();
      } catch {
        // The rest is still undone.
      }
    }
    cleanups.length = 0;
    emulator = undefined;
  });

  const onPointerDown = () => {
    const focused = document.activeElement as HTMLElement | null;
    if (focused && focused !== element && !element.contains(focused)) focused.blur();
    focusEmulator();
  };

  return (
    <div
      {...rest}
      ref={element}
      data-component="terminal"
      dir="ltr"
      data-prevent-autofocus
      tabIndex={-1}
      class={local.class}
      classList={local.classList}
      style={{ "background-color": currentPalette().background }}
      onPointerDown={onPointerDown}
    />
  );
}
