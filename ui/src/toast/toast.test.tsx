import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { toaster as primitiveToaster } from "@kobalte/core/toast";

import { showToast, toaster, ToastRegion } from "./toast";

// Kobalte's first mount is slow on a busy machine.

const visible = () => [...document.querySelectorAll('[data-component="toast"]')];
const texts = () => visible().map((toast) => toast.querySelector('[data-slot="toast-description"]')?.textContent);

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
}

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(() => <ToastRegion />);
  });
  afterEach(async () => {
    primitiveToaster.clear();
    await vi.runAllTimersAsync();
    cleanup();
    vi.useRealTimers();
  });

  it("a text becomes a toast with only that description and a close button", async () => {
    const id = showToast("Saved");
    await settle();
    expect(typeof id).toBe("number");
    const [toast] = visible();
    expect(toast.getAttribute("data-variant")).toBe("default");
    expect(toast.querySelector('[data-slot="toast-title"]')).toBeNull();
    expect(toast.querySelector('[data-slot="toast-description"]')?.textContent).toBe("Saved");
    expect(toast.querySelector('[data-slot="toast-close-button"]')?.getAttribute("aria-label")).toBe("Dismiss");
    toaster.dismiss(id);
  });

  it("shows the oldest three and the fourth once one of them goes", async () => {
    const ids = ["one", "two", "three", "four", "five"].map((text) =>
      showToast({ description: text, persistent: true }),
    );
    await settle();
    expect(texts()).toEqual(["one", "two", "three"]);
    toaster.dismiss(ids[1]);
    await vi.advanceTimersByTimeAsync(500);
    expect(texts()).toEqual(["one", "three", "four"]);
    for (const id of ids) toaster.dismiss(id);
  });

  it("dismisses after 5 s unless it has its own duration or is persistent", async () => {
    showToast({ description: "default" });
    showToast({ description: "long", duration: 8000 });
    showToast({ description: "forever", persistent: true });
    await settle();
    await vi.advanceTimersByTimeAsync(4900);
    expect(texts()).toEqual(["default", "long", "forever"]);
    await vi.advanceTimersByTimeAsync(600);
    expect(texts()).toEqual(["long", "forever"]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(texts()).toEqual(["forever"]);
  });

  it.each([
    ["with an onClick", true],
    ["without an onClick", false],
  ])("an action %s dismisses its toast after the click", async (_, withHandler) => {
    const onClick = vi.fn();
    showToast({
      title: "Update",
      actions: [{ label: "Install", onClick: withHandler ? onClick : undefined }],
      persistent: true,
    });
    await settle();
    (document.querySelector('[data-slot="toast-action"]') as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(500);
    expect(visible()).toHaveLength(0);
    expect(onClick).toHaveBeenCalledTimes(withHandler ? 1 : 0);
  });

  it.each([
    [
      "a sentence alone",
      { title: "Failed to send prompt", description: "The agent engine could not be reached." },
      undefined,
    ],
    [
      "a sentence with the technical text behind it",
      {
        title: "Failed to send prompt",
        description: "The agent engine could not be reached.",
        details: "Failed to connect to 127.0.0.1 port 41234: Connection refused",
      },
      "Failed to connect to 127.0.0.1 port 41234: Connection refused",
    ],
  ])("%s", async (_, options, details) => {
    showToast({ ...options, persistent: true });
    await settle();
    const [toast] = visible();
    expect(toast.querySelector('[data-slot="toast-description"]')?.textContent).toBe(options.description);
    const disclosure = toast.querySelector('[data-slot="toast-details"]') as HTMLDetailsElement | null;
    if (details === undefined) return expect(disclosure).toBeNull();
    expect(disclosure?.open).toBe(false);
    expect(disclosure?.querySelector("summary")?.textContent).toBe("Details");
    expect(disclosure?.querySelector('[data-slot="toast-details-text"]')?.textContent).toBe(details);
  });
});
