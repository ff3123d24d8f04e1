import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider, type Locale } from "../i18n";
import { en } from "../i18n/locales/en";
import { Onboarding } from "./onboarding";

async function setup(onOpenDemo: () => Promise<void>, locale: Locale = "en") {
  const onOpenProject = vi.fn();
  const onComplete = vi.fn();
  const view = render(() => (
    <LanguageProvider store={{ read: () => ({ locale }), write: () => undefined }}>
      <Onboarding onOpenDemo={onOpenDemo} onOpenProject={onOpenProject} onComplete={onComplete} />
    </LanguageProvider>
  ));
  // The provider shows the screen once the language's texts are loaded.
  await vi.waitFor(() => expect(view.container.querySelector('[data-action="onboarding-start"]')).not.toBeNull());
  fireEvent.click(view.container.querySelector('[data-action="onboarding-start"]')!);
  return { view, onOpenProject, onComplete };
}

afterEach(cleanup);

describe("onboarding screen", () => {
  it.each([
    ["en", en["onboarding.ready"], en["onboarding.demo.try"]],
    ["zh", "准备就绪！", "第一次使用：体验 Demo"],
  ] as const)("moves from the welcome to the recommendation of the demo, in %s", async (locale, ready, demo) => {
    const { view } = await setup(async () => {}, locale);
    expect(view.container.querySelector('[data-step="1"]')).not.toBeNull();
    expect(view.container.textContent).toContain(ready);
    expect(view.container.querySelector('[data-action="onboarding-demo"]')?.textContent).toContain(demo);
  });

  it("disables the demo button while the demo is prepared, and frees it after a failure", async () => {
    let finish!: (value?: unknown) => void;
    const onOpenDemo = vi.fn(() => new Promise<void>((_, reject) => (finish = reject)));
    const { view } = await setup(onOpenDemo);
    const button = () => view.container.querySelector<HTMLButtonElement>('[data-action="onboarding-demo"]')!;
    fireEvent.click(button());
    expect(button().disabled).toBe(true);
    expect(button().textContent).toContain(en["onboarding.demo.preparing"]);
    fireEvent.click(button());
    expect(onOpenDemo).toHaveBeenCalledTimes(1);
    finish(new Error("copy failed"));
    await vi.waitFor(() => expect(button().disabled).toBe(false));
    expect(button().textContent).toContain(en["onboarding.demo.try"]);
  });

  it("marks onboarding done before asking for a project", async () => {
    const { view, onComplete, onOpenProject } = await setup(async () => {});
    fireEvent.click(view.container.querySelector('[data-action="onboarding-open-project"]')!);
    expect(onComplete).toHaveBeenCalled();
    expect(onOpenProject).toHaveBeenCalled();
    expect(onComplete.mock.invocationCallOrder[0]).toBeLessThan(onOpenProject.mock.invocationCallOrder[0]);
  });
});
