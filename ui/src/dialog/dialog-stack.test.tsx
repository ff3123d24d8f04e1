import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createContext, useContext, type JSX } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DropdownMenu } from "../overlays";
import { Dialog } from "./dialog";
import { DialogProvider, useDialog, type DialogControls } from "./dialog-stack";

// Kobalte's first mount is slow on a busy machine.

const Screen = createContext("none");

function mount(screen = "home") {
  let dialog!: DialogControls;
  const pageKeys: string[] = [];
  const Capture = () => {
    dialog = useDialog();
    return null;
  };
  const view = render(() => (
    <Screen.Provider value={screen}>
      <DialogProvider>
        <Capture />
      </DialogProvider>
    </Screen.Provider>
  ));
  const onPageKey = (event: KeyboardEvent) => pageKeys.push(event.key);
  document.addEventListener("keydown", onPageKey);
  return { view, dialog: () => dialog, pageKeys, detach: () => document.removeEventListener("keydown", onPageKey) };
}

const dialogs = () => document.querySelectorAll('[data-component="dialog"]');

describe("dialog stack", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("keeps one dialog: a second replaces the first at once without its onClose", () => {
    const { dialog } = mount();
    const firstClosed = vi.fn();
    dialog().show(() => <Dialog title="First">one</Dialog>, firstClosed);
    dialog().show(() => <Dialog title="Second">two</Dialog>);
    expect(dialogs()).toHaveLength(1);
    expect(document.body.textContent).toContain("Second");
    expect(document.body.textContent).not.toContain("First");
    expect(firstClosed).not.toHaveBeenCalled();
  });

  it("closes after the 100 ms exit and calls onClose once", () => {
    const { dialog } = mount();
    const onClose = vi.fn();
    dialog().show(() => <Dialog title="Bye">x</Dialog>, onClose);
    const first = dialog().active();
    expect(first?.closing()).toBe(false);
    dialog().close();
    dialog().close();
    expect(onClose).toHaveBeenCalledOnce();
    // Still the active dialog while its exit plays, but marked as closing for the page's key bindings.
    expect(first?.closing()).toBe(true);
    vi.advanceTimersByTime(99);
    expect(dialog().active()).toBe(first);
    vi.advanceTimersByTime(1);
    expect(dialog().active()).toBeUndefined();
  });

  it("marks the page that holds the stack, and only it, as behind a dialog while one is open", () => {
    const { view, dialog } = mount();
    const page = view.container;
    const behind = () => [...document.querySelectorAll("[data-dialog-behind]")];
    expect(behind()).toEqual([]);
    dialog().show(() => <Dialog title="First">one</Dialog>);
    expect(behind()).toEqual([page]);
    dialog().show(() => <Dialog title="Second">two</Dialog>);
    expect(behind()).toEqual([page]);
    // The overlay goes as the exit starts, and the page is sharp again with it.
    dialog().close();
    expect(behind()).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(behind()).toEqual([]);
    dialog().show(() => <Dialog title="Again">three</Dialog>);
    expect(behind()).toEqual([page]);
    view.unmount();
    expect(page.hasAttribute("data-dialog-behind")).toBe(false);
  });

  it("swallows Escape, including a second one while closing, so the page never sees it", () => {
    const { dialog, pageKeys, detach } = mount();
    const onClose = vi.fn();
    dialog().show(() => <Dialog title="Esc">x</Dialog>, onClose);
    fireEvent.keyDown(document.body, { key: "Escape" });
    vi.advanceTimersByTime(50);
    fireEvent.keyDown(document.body, { key: "Escape" });
    vi.advanceTimersByTime(100);
    expect(onClose).toHaveBeenCalledOnce();
    expect(pageKeys).toEqual([]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(pageKeys).toEqual(["Escape"]);
    detach();
  });

  it("leaves an Escape pressed in a menu open inside the dialog to the menu; the next one closes the dialog", () => {
    const { dialog, pageKeys, detach } = mount();
    const onClose = vi.fn();
    const menuOpenChange = vi.fn();
    dialog().show(
      () => (
        <Dialog title="With menu">
          <DropdownMenu open onOpenChange={menuOpenChange}>
            <DropdownMenu.Trigger>Choose</DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content>
                <DropdownMenu.Item>One</DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu>
        </Dialog>
      ),
      onClose,
    );
    const item = document.querySelector('[data-slot="dropdown-menu-item"]');
    expect(item).not.toBeNull();
    fireEvent.keyDown(item!, { key: "Escape" });
    vi.advanceTimersByTime(200);
    expect(menuOpenChange).toHaveBeenCalledWith(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(dialogs()).toHaveLength(1);
    fireEvent.keyDown(document.body, { key: "Escape" });
    vi.advanceTimersByTime(200);
    expect(onClose).toHaveBeenCalledOnce();
    // The menu's Escape travels on to the menu (page bindings stand aside while a dialog is open);
    // the one that closes the dialog is swallowed.
    expect(pageKeys).toEqual(["Escape"]);
    detach();
  });

  it("a dialog opened from a dialog sees the first opener's contexts and survives the first's disposal", () => {
    const { dialog } = mount("settings");
    let seen = "";
    const Inner = () => {
      seen = useContext(Screen);
      return <Dialog title="Inner">inner</Dialog>;
    };
    const Outer = () => {
      const nested = useDialog();
      return (
        <Screen.Provider value="inside-first-dialog">
          <Dialog title="Outer">
            <button data-testid="open-inner" onClick={() => nested.show(() => <Inner />)} />
          </Dialog>
        </Screen.Provider>
      );
    };
    dialog().show(() => <Outer />);
    (document.querySelector('[data-testid="open-inner"]') as HTMLButtonElement).click();
    expect(seen).toBe("settings");
    expect(document.body.textContent).toContain("inner");
    expect(dialogs()).toHaveLength(1);
  });

  it("a dialog the page opens while the sidebar's still closes, or before its late close, keeps the page's contexts and stays", () => {
    let page!: DialogControls;
    let sidebar!: DialogControls;
    const Capture = (props: { set: (controls: DialogControls) => void }) => {
      props.set(useDialog());
      return null;
    };
    render(() => (
      <DialogProvider>
        <Screen.Provider value="sidebar">
          <Capture set={(controls) => (sidebar = controls)} />
        </Screen.Provider>
        <Screen.Provider value="session-page">
          <Capture set={(controls) => (page = controls)} />
        </Screen.Provider>
      </DialogProvider>
    ));
    let seen = "";
    let confirmControls!: DialogControls;
    const Confirm = () => {
      confirmControls = useDialog();
      return <Dialog title="Confirm">confirm</Dialog>;
    };
    const Palette = () => {
      seen = useContext(Screen);
      return <Dialog title="Palette">palette</Dialog>;
    };

    // Opened by the page during the sidebar dialog's exit.
    sidebar.show(() => <Confirm />);
    sidebar.close();
    page.show(() => <Palette />);
    expect(seen).toBe("session-page");

    // Opened by the page while the sidebar's dialog waits on a request, which then closes it.
    sidebar.show(() => <Confirm />);
    const late = confirmControls;
    seen = "";
    page.show(() => <Palette />);
    expect(seen).toBe("session-page");
    late.close();
    vi.advanceTimersByTime(200);
    expect(document.body.textContent).toContain("palette");
    expect(page.active()?.closing()).toBe(false);
  });

  it("throws outside a provider", () => {
    const Lost = (): JSX.Element => {
      useDialog();
      return null;
    };
    expect(() => render(() => <Lost />)).toThrow("useDialog must be used within a DialogProvider");
  });
});

// A menu gives the focus back to its trigger a turn after its content has left the page (after its
// exit, where it has one). A dialog opened from one of its items takes the focus to its autofocus
// field all the same, whether it comes before that handing back or after it.
describe("a dialog opened from a menu item", () => {
  afterEach(() => {
    cleanup();
    document.body.innerHTML = "";
  });

  const menuContent = () => document.querySelector('[data-component="dropdown-menu-content"]');
  const trigger = () => document.querySelector<HTMLElement>('[data-testid="trigger"]')!;

  it.each([
    ["at once, the menu still open", (open: () => void) => open()],
    [
      "as the menu's content leaves the page, before the menu hands the focus back",
      (open: () => void) => {
        const content = menuContent()!;
        const observer = new MutationObserver(() => {
          if (content.isConnected) return;
          observer.disconnect();
          open();
        });
        observer.observe(document.body, { childList: true, subtree: true });
      },
    ],
    [
      "after the menu has handed the focus back",
      (open: () => void) => {
        const poll = () => (document.activeElement === trigger() ? open() : setTimeout(poll, 1));
        poll();
      },
    ],
  ])("%s: its field has the focus", async (_, when) => {
    const { dialog } = mount();
    render(() => (
      <DropdownMenu>
        <DropdownMenu.Trigger data-testid="trigger">Project</DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content>
            <DropdownMenu.Item
              data-testid="edit"
              onSelect={() =>
                when(() =>
                  dialog().show(() => (
                    <Dialog title="Edit">
                      <input data-testid="name" autofocus />
                    </Dialog>
                  )),
                )
              }
            >
              Edit
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu>
    ));
    trigger().focus();
    fireEvent.keyDown(trigger(), { key: "Enter" });
    await vi.waitFor(() => expect(menuContent()).not.toBeNull());
    fireEvent.keyDown(document.querySelector('[data-testid="edit"]')!, { key: "Enter" });
    await vi.waitFor(() => {
      expect(menuContent()).toBeNull();
      expect(dialogs()).toHaveLength(1);
    });
    // Every turn the menu and the dialog have queued has run.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(document.activeElement).toBe(document.querySelector('[data-testid="name"]'));
  });
});

describe("Dialog frame", () => {
  afterEach(() => {
    cleanup();
    document.body.innerHTML = "";
  });

  it.each([
    ["title only", { title: "T" }, true, false],
    ["title and action", { title: "T", action: <button>Go</button> }, false, false],
    ["neither", {}, false, true],
  ])("%s", (_, props, closeButton, noHeader) => {
    const { dialog } = mount();
    dialog().show(() => <Dialog {...props} size="large" class="extra" classList={{ picked: true }} />);
    const root = document.querySelector('[data-component="dialog"]')!;
    expect(root.getAttribute("data-size")).toBe("large");
    // A caller's classes size the dialog's box, not the full-window layer that centres it.
    const box = root.querySelector('[data-slot="dialog-container"]')!;
    expect(box.classList.contains("extra") && box.classList.contains("picked")).toBe(true);
    expect(root.classList.contains("extra")).toBe(false);
    expect(!!document.querySelector('[data-slot="dialog-close-button"]')).toBe(closeButton);
    expect(document.querySelector('[data-slot="dialog-content"]')!.hasAttribute("data-no-header")).toBe(noHeader);
  });
});
