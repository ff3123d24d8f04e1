import { Dialog as Kobalte } from "@kobalte/core/dialog";
import {
  createContext,
  createRoot,
  createSignal,
  getOwner,
  onCleanup,
  useContext,
  type JSX,
  type Owner,
} from "solid-js";

/** How long a closing dialog stays mounted so its exit can play. */
export const dialogExitMs = 100;

export interface ActiveDialog {
  id: string;
  node: JSX.Element;
  dispose: () => void;
  owner: Owner | null;
  onClose?: () => void;
  setClosing: (closing: boolean) => void;
  /** True from `close` until the dialog is gone: its exit is playing and it takes no more input. */
  closing: () => boolean;
}

interface DialogStack {
  active: () => ActiveDialog | undefined;
  show: (owner: Owner | null, render: () => JSX.Element, onClose?: () => void) => void;
  close: () => void;
}

const DialogStackContext = createContext<DialogStack>();

/** Whether an Escape pressed at `target` belongs to an open menu, list or popover rather than the dialog. */
function closesOpenPopup(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("[data-popper-positioner]")) return true;
  return target.getAttribute("aria-expanded") === "true" && target.hasAttribute("aria-haspopup");
}

export function DialogProvider(props: { children?: JSX.Element }): JSX.Element {
  const [active, setActive] = createSignal<ActiveDialog>();
  let closing = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancelPendingClose = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    closing = false;
  };

  const close = () => {
    const current = active();
    if (!current || closing) return;
    closing = true;
    current.onClose?.();
    current.setClosing(true);
    timer = setTimeout(() => {
      timer = undefined;
      current.dispose();
      if (active()?.id === current.id) setActive(undefined);
      closing = false;
    }, dialogExitMs);
  };

  const show = (callerOwner: Owner | null, render: () => JSX.Element, onClose?: () => void) => {
    const current = active();
    // A dialog opened from inside a dialog takes its contexts from the screen that opened the first.
    const owner = current ? current.owner : callerOwner;
    if (current) {
      cancelPendingClose();
      current.dispose();
    }
    const id = Math.random().toString(36).slice(2);
    createRoot((dispose) => {
      const [isClosing, setClosing] = createSignal(false);
      const node = (
        <Kobalte modal open={!isClosing()} onOpenChange={(open) => !open && close()}>
          <Kobalte.Portal>
            <Kobalte.Overlay data-component="dialog-overlay" onClick={close} />
            {render()}
          </Kobalte.Portal>
        </Kobalte>
      );
      setActive({ id, node, dispose, owner, onClose, setClosing, closing: isClosing });
    }, owner ?? undefined);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !active()) return;
    // A menu, list or popover open inside the dialog closes first; the next Escape closes the dialog.
    if (closesOpenPopup(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    close();
  };
  if (typeof window !== "undefined") {
    window.addEventListener("keydown", onKeyDown, true);
    onCleanup(() => window.removeEventListener("keydown", onKeyDown, true));
  }
  onCleanup(() => {
    if (timer !== undefined) clearTimeout(timer);
    active()?.dispose();
  });

  const stack: DialogStack = { active, show, close };
  return (
    <DialogStackContext.Provider value={stack}>
      {props.children}
      <div data-component="dialog-stack">{active()?.node}</div>
    </DialogStackContext.Provider>
  );
}

export interface DialogControls {
  active: () => ActiveDialog | undefined;
  show: (render: () => JSX.Element, onClose?: () => void) => void;
  close: () => void;
}

/** The dialog stack; call it while a component is being set up. */
export function useDialog(): DialogControls {
  const owner = getOwner();
  const stack = useContext(DialogStackContext);
  if (!owner || !stack) throw new Error("useDialog must be used within a DialogProvider");
  return {
    active: stack.active,
    show: (render, onClose) => stack.show(owner, render, onClose),
    close: stack.close,
  };
}
