import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Onboarding } from "./onboarding";
import { isolation } from "@velmor/ui/src/helpers/bidi-test-support";

function setup(onOpenDemo: () => Promise<void>) {
  const onOpenProject = vi.fn();
  const onComplete = vi.fn();
  const view = render(() => (
    <Onboarding onOpenDemo={onOpenDemo} onOpenProject={onOpenProject} onComplete={onComplete} />
  ));
  fireEvent.click(view.container.querySelector('[data-action="onboarding-start"]')!);
  return { view, onOpenProject, onComplete };
}

afterEach(cleanup);

describe("onboarding screen", () => {
  it("moves from the welcome to the recommendation of the demo", () => {
    const { view } = setup(async () => {});
    expect(view.container.querySelector('[data-step="1"]')).not.toBeNull();
    expect(view.container.textContent).toContain("准备就绪！");
  });

  it("disables the demo button while the demo is prepared, and frees it after a failure", async () => {
    let finish!: (value?: unknown) => void;
    const onOpenDemo = vi.fn(() => new Promise<void>((_, reject) => (finish = reject)));
    const { view } = setup(onOpenDemo);
    const button = () => view.container.querySelector<HTMLButtonElement>('[data-action="onboarding-demo"]')!;
    fireEvent.click(button());
    expect(button().disabled).toBe(true);
    expect(button().textContent).toContain("正在准备...");
    // Its dots stay after the text in a right-to-left window.
    expect(isolation(button(), "正在准备")).toEqual(["isolated: 正在准备..."]);
    fireEvent.click(button());
    expect(onOpenDemo).toHaveBeenCalledTimes(1);
    finish(new Error("copy failed"));
    await vi.waitFor(() => expect(button().disabled).toBe(false));
    expect(button().textContent).toContain("第一次使用：体验 Demo");
  });

  it("marks onboarding done before asking for a project", () => {
    const { view, onComplete, onOpenProject } = setup(async () => {});
    fireEvent.click(view.container.querySelector('[data-action="onboarding-open-project"]')!);
    expect(onComplete).toHaveBeenCalled();
    expect(onOpenProject).toHaveBeenCalled();
    expect(onComplete.mock.invocationCallOrder[0]).toBeLessThan(onOpenProject.mock.invocationCallOrder[0]);
  });
});
