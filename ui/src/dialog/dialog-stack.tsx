import { Dialog as Kobalte } from "@kobalte/core/dialog";
import {
  createContext,
  createRoot,
  createEffect,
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
  /** The dialog's own root, the owner of everything set up inside it. */
  root: Owner;
  onClose?: () => void;
  setClosing: (closing: boolean) => void;
  /** True from `close` until the dialog is gone: its exit is playing and it takes no more input. */
  closing: () => boolean;
}

interface DialogStack {
  active: () => ActiveDialog | undefined;
  show: (owner: Owner | null, render: () => JSX.Element, onClose?: () => void) => void;
  close: (owner: Owner | null) => void;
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
  // Every dialog's root, with the contexts it was opened with, for a caller set up inside a dialog.
  const openers = new WeakMap<Owner, Owner | null>();
  const dialogRootOf = (owner: Owner | null): Owner | undefined => {
    for (let at = owner; at; at = at.owner) if (openers.has(at)) return at;
    return undefined;
  };
  let closing = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancelPendingClose = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    closing = false;
  };

  const closeActive = () => {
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

  // A dialog's own controls close it only while it is the one shown: a late close (after an awaited
  // request) must not close a dialog the page opened since. Controls of the page close what is shown.
  const close = (callerOwner: Owner | null) => {
    const callerRoot = dialogRootOf(callerOwner);
    if (callerRoot && callerRoot !== active()?.root) return;
    closeActive();
  };

  const show = (callerOwner: Owner | null, render: () => JSX.Element, onClose?: () => void) => {
    const current = active();
    // A dialog opened from inside a dialog takes its contexts from the screen that opened the first;
    // one opened by the page takes the page's, even while an earlier dialog is still closing.
    const callerRoot = dialogRootOf(callerOwner);
    const owner = callerRoot ? (openers.get(callerRoot) ?? null) : callerOwner;
    if (current) {
      cancelPendingClose();
      current.dispose();
    }
    const id = Math.random().toString(36).slice(2);
    createRoot((dispose) => {
      const root = getOwner()!;
      openers.set(root, owner);
      const [isClosing, setClosing] = createSignal(false);
      const node = (
        <Kobalte modal open={!isClosing()} onOpenChange={(open) => !open && close(root)}>
          <Kobalte.Portal>
            <Kobalte.Overlay data-component="dialog-overlay" onClick={() => close(root)} />
            {render()}
          </Kobalte.Portal>
        </Kobalte>
      );
      setActive({ id, node, dispose, root, onClose, setClosing, closing: isClosing });
    }, owner ?? undefined);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !active()) return;
    // A menu, list or popover open inside the dialog closes first; the next Escape closes the dialog.
    if (closesOpenPopup(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    closeActive();
  };
  if (typeof window !== "undefined") {
    window.addEventListener("keydown", onKeyDown, true);
    onCleanup(() => window.removeEventListener("keydown", onKeyDown, true));
  }
  onCleanup(() => {
    if (timer !== undefined) clearTimeout(timer);
    active()?.dispose();
  });

  // The page behind an open dialog is blurred by a filter on the page's own top element (the child
  // of <body> that holds this provider) rather than by a backdrop filter on the overlay: painted on
  // the CPU, the page's blurred tiles are kept until the page itself changes, while a backdrop filter
  // is blurred again on every frame the window composites, for as long as the dialog is open.
  let anchor: HTMLDivElement | undefined;
  createEffect(() => {
    const current = active();
    const open = !!current && !current.closing();
    const page = anchor?.closest("body > *");
    if (!page) return;
    page.toggleAttribute("data-dialog-behind", open);
    onCleanup(() => page.removeAttribute("data-dialog-behind"));
  });

  const stack: DialogStack = { active, show, close };
  return (
    <DialogStackContext.Provider value={stack}>
      {props.children}
      <div data-component="dialog-stack" ref={anchor}>
        {active()?.node}
      </div>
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
    close: () => stack.close(owner),
  };
}
