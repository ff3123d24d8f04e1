import { cleanup, render } from "@solidjs/testing-library";
import { Dialog } from "@velmor/ui/src/dialog";
import { DialogProvider, useDialog, type DialogControls } from "@velmor/ui/src/dialog";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { JSX } from "solid-js";

import { lazyDialog, showLoaded, WhenLoaded } from "./lazy-dialogs";

// Kobalte's first mount is slow on a busy machine.

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

function Greeting(props: { name: string }) {
  return <Dialog title="Greeting">hello {props.name}</Dialog>;
}

function mountStack() {
  let dialog!: DialogControls;
  const Capture = () => {
    dialog = useDialog();
    return null;
  };
  render(() => (
    <DialogProvider>
      <Capture />
    </DialogProvider>
  ));
  return dialog;
}

// Dialogs render through a portal into the body.
const shown = () => document.body.textContent ?? "";

describe("lazy dialogs", () => {
  afterEach(() => {
    cleanup();
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  it("opens a dialog only once its code is there, whole, and loads the code once", async () => {
    const dialog = mountStack();
    const code = deferred<typeof Greeting>();
    const load = vi.fn(() => code.promise);
    const Lazy = lazyDialog(load);
    const show = vi.spyOn(dialog, "show");

    const opened = showLoaded(dialog, Lazy, () => <Lazy name="Ada" />);
    await Promise.resolve();
    expect(show).not.toHaveBeenCalled();
    expect(shown()).toBe("");

    code.resolve(Greeting);
    await opened;
    // The first frame with the dialog already holds its content: no empty dialog that fills in later.
    expect(show).toHaveBeenCalledTimes(1);
    expect(shown()).toContain("hello Ada");

    await showLoaded(dialog, Lazy, () => <Lazy name="Grace" />);
    expect(shown()).toContain("hello Grace");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("shows nothing and logs when the code fails to load, and tries again on the next open", async () => {
    const dialog = mountStack();
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const load = vi.fn().mockRejectedValueOnce(new Error("chunk missing")).mockResolvedValueOnce(Greeting);
    const Lazy = lazyDialog<typeof Greeting>(load);

    await showLoaded(dialog, Lazy, () => <Lazy name="Ada" />);
    expect(shown()).toBe("");
    expect(error).toHaveBeenCalledWith(
      "Failed to load a dialog:",
      expect.objectContaining({ message: "chunk missing" }),
    );

    await showLoaded(dialog, Lazy, () => <Lazy name="Ada" />);
    expect(shown()).toContain("hello Ada");
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("renders a lazy screen in place of its fallback once loaded", async () => {
    const code = deferred<(props: { label: string }) => JSX.Element>();
    const Screen = lazyDialog(() => code.promise);
    const view = render(() => (
      <WhenLoaded view={Screen} fallback={<div data-testid="fallback" />}>
        <Screen label="welcome" />
      </WhenLoaded>
    ));
    expect(view.queryByTestId("fallback")).not.toBeNull();

    code.resolve((props) => <p data-testid="screen">{props.label}</p>);
    expect(await view.findByTestId("screen")).toHaveProperty("textContent", "welcome");
    expect(view.queryByTestId("fallback")).toBeNull();
  });
});
