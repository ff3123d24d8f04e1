import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Button, IconButton } from "../button/button";
import { Icon } from "../icon/icon";
import { Avatar } from "./simple";
import { TextField } from "./text-field";
import { RadioGroup } from "./toggles";
import { Tabs } from "./structure";

const root = (container: HTMLElement, name: string) => container.querySelector(`[data-component="${name}"]`)!;

describe("controls", () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    [
      "Button without variant or size",
      () => (
        <Button class="mine" classList={{ on: true }}>
          Go
        </Button>
      ),
      "button",
      "secondary",
      "normal",
    ],
    [
      "primary large Button",
      () => (
        <Button variant="primary" size="large" icon="plus">
          Add
        </Button>
      ),
      "button",
      "primary",
      "large",
    ],
    [
      "IconButton",
      () => <IconButton icon="close" variant="ghost" aria-label="Close" />,
      "icon-button",
      "ghost",
      "normal",
    ],
  ] as const)("%s marks its variant and size", (_, view, component, variant, size) => {
    const { container } = render(view);
    const element = root(container, component);
    expect(element.getAttribute("data-variant")).toBe(variant);
    expect(element.getAttribute("data-size")).toBe(size);
  });

  it("merges the caller's class and classList onto the root", () => {
    const { container } = render(() => (
      <Button class="mine" classList={{ on: true, off: false }}>
        Go
      </Button>
    ));
    expect([...root(container, "button").classList]).toEqual(["mine", "on"]);
  });

  it("an Icon of size 18 is 18 by 18 px; an unknown name draws nothing", () => {
    const { container } = render(() => (
      <>
        <Icon name="check" size={18} />
        <Icon name="no-such-icon" />
      </>
    ));
    const [sized, unknown] = container.querySelectorAll<HTMLElement>('[data-component="icon"]');
    expect([sized.style.width, sized.style.height]).toEqual(["18px", "18px"]);
    expect(unknown.querySelector("svg")!.innerHTML).toBe("");
  });

  it.each([
    ["with src", "https://example.test/a.png", true],
    ["without src", undefined, false],
  ])("Avatar %s", (_, src, hasImage) => {
    const { container } = render(() => <Avatar fallback="velmor" src={src} background="red" />);
    const avatar = root(container, "avatar") as HTMLElement;
    expect(avatar.hasAttribute("data-has-image")).toBe(hasImage);
    expect(avatar.style.getPropertyValue("--avatar-bg")).toBe(hasImage ? "" : "red");
    if (!hasImage) expect(avatar.textContent).toBe("v");
  });

  it("a copyable field with an empty value copies an empty text and shows copied for 2 s", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(() => <TextField copyable value="" readOnly />);
    const button = container.querySelector('[data-slot="input-copy-button"]')!;
    expect(button.getAttribute("aria-label")).toBe("Copy link");
    fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith("");
    expect(container.querySelector('[data-slot="input-copy-button"]')!.getAttribute("aria-label")).toBe("Copied");
    await vi.advanceTimersByTimeAsync(1999);
    expect(container.querySelector('[data-slot="input-copy-button"]')!.getAttribute("aria-label")).toBe("Copied");
    await vi.advanceTimersByTimeAsync(1);
    expect(container.querySelector('[data-slot="input-copy-button"]')!.getAttribute("aria-label")).toBe("Copy link");
  });

  it("a RadioGroup without current hides its indicator and maps a choice back to its option", () => {
    const onSelect = vi.fn();
    const options = [{ id: "light" }, { id: "dark" }];
    const { container } = render(() => (
      <RadioGroup options={options} value={(option) => option.id} label={(option) => option.id} onSelect={onSelect} />
    ));
    expect(container.querySelector('[data-slot="radio-group-indicator"]')!.hasAttribute("data-hidden")).toBe(true);
    fireEvent.click(container.querySelectorAll<HTMLInputElement>('[data-slot="radio-group-item-input"]')[1]);
    expect(onSelect).toHaveBeenCalledWith(options[1]);
  });

  it("a tab trigger with hideCloseButton marks its close button hidden; middle click calls back", () => {
    const onMiddleClick = vi.fn();
    const { container } = render(() => (
      <Tabs value="a">
        <Tabs.List>
          <Tabs.Trigger value="a" closeButton={<span>x</span>} hideCloseButton onMiddleClick={onMiddleClick}>
            A
          </Tabs.Trigger>
        </Tabs.List>
      </Tabs>
    ));
    expect(container.querySelector('[data-slot="tabs-trigger-close-button"]')!.hasAttribute("data-hidden")).toBe(true);
    fireEvent(
      container.querySelector('[data-slot="tabs-trigger-wrapper"]')!,
      new MouseEvent("auxclick", { button: 1, bubbles: true }),
    );
    expect(onMiddleClick).toHaveBeenCalledOnce();
    expect(root(container, "tabs").getAttribute("data-variant")).toBe("normal");
  });
});
