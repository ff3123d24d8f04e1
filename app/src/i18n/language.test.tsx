import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { useI18n } from "@velmor/ui/src/i18n/context";

import { LanguageProvider, useLanguage } from "./language";
import type { LanguageStore } from "./language-store";
import { UiI18nBridge } from "./ui-bridge";

function memoryStore(initial?: unknown): LanguageStore & { writes: unknown[] } {
  const writes: unknown[] = [];
  return {
    writes,
    read: () => initial,
    write: (value) => void writes.push(value),
  };
}

function mount(store: LanguageStore) {
  let language!: ReturnType<typeof useLanguage>;
  let kit!: ReturnType<typeof useI18n>;
  const Probe = () => {
    language = useLanguage();
    kit = useI18n();
    return <span data-testid="title">{language.t("terminal.title")}</span>;
  };
  const view = render(() => (
    <LanguageProvider store={store}>
      <UiI18nBridge>
        <Probe />
      </UiI18nBridge>
    </LanguageProvider>
  ));
  return { view, language: () => language, kit: () => kit };
}

describe("Language context", () => {
  afterEach(cleanup);

  it("looks keys up with placeholders, English fall-backs and a leading dot", () => {
    const { language } = mount(memoryStore({ locale: "en" }));
    const t = language().t;
    expect(t(".terminal.title")).toBe(t("terminal.title"));
    expect(t("ui.tool.agent", { type: "Plan" })).toBe("Plan Agent");
    expect(t("terminal.title.numbered")).toBe("Terminal {{number}}");
    expect(t("error.chain.modelNotFound", { provider: "a" })).toBe("Model not found: a/{{model}}");
    expect(t("error.chain.status", { status: "$&" })).toBe("Status: $&");
    expect(t("no.such.key")).toBe("");
  });

  it("follows the locale once its tables are in and marks the document language", async () => {
    const store = memoryStore({ locale: "en" });
    const { view, language, kit } = mount(store);
    language().setLocale("de");
    await vi.waitFor(() => expect(language().locale()).toBe("de"));
    expect(document.documentElement.lang).toBe("de");
    expect(document.documentElement.dir).toBe("ltr");
    language().setLocale("ar");
    await vi.waitFor(() => expect(document.documentElement.dir).toBe("rtl"));
    language().setLocale("de");
    // Tables already loaded switch at once.
    expect(language().locale()).toBe("de");
    expect(view.getByTestId("title").textContent).toBe(language().t("terminal.title"));
    expect(kit().locale()).toBe("de");
    expect(kit().t("ui.common.close")).toBe(language().t("ui.common.close"));
    expect(language().t("profile.title")).toBe("Profile");
    expect(store.writes).toContainEqual({ locale: "de" });
  });

  it("keeps the texts in the current language until the chosen one's tables are loaded", async () => {
    const store = memoryStore({ locale: "en" });
    const { view, language } = mount(store);
    language().setLocale("ko");
    expect(store.writes).toContainEqual({ locale: "ko" });
    expect(language().locale()).toBe("en");
    expect(view.getByTestId("title").textContent).toBe("Terminal");
    await vi.waitFor(() => expect(language().locale()).toBe("ko"));
    expect(view.getByTestId("title").textContent).not.toBe("Terminal");
    expect(document.documentElement.lang).toBe("ko");
  });

  it("readies a language without switching to it; choosing it then switches at once", async () => {
    const store = memoryStore({ locale: "en" });
    const { view, language } = mount(store);
    await language().prepare("ru");
    await language().prepare("no such code");
    expect(language().locale()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(view.getByTestId("title").textContent).toBe("Terminal");
    expect(store.writes).toEqual([]);
    language().setLocale("ru");
    expect(language().locale()).toBe("ru");
    expect(document.documentElement.lang).toBe("ru");
    expect(view.getByTestId("title").textContent).toBe("Терминал");
  });

  it("shows a stored language from the first render, with English for the keys that Thai leaves out", async () => {
    const { view, language } = mount(memoryStore({ locale: "th" }));
    expect((await view.findByTestId("title")).textContent).toBe("เทอร์มินัล");
    expect(language().locale()).toBe("th");
    expect(language().t("preview.pdf.loading")).toBe("Loading PDF...");
    expect(language().t("terminal.title")).toBe("เทอร์มินัล");
    expect(language().label("th")).toBe("ไทย");
  });

  it.each([
    ["an unknown code", { locale: "xx" }],
    ["a malformed record", "de"],
  ])("replaces %s by en and writes en back", (_, stored) => {
    const store = memoryStore(stored);
    const { language } = mount(store);
    expect(language().locale()).toBe("en");
    expect(store.writes).toEqual([{ locale: "en" }]);
  });

  it("setting an unknown code keeps en and stores en", async () => {
    const store = memoryStore({ locale: "fr" });
    const { view, language } = mount(store);
    await view.findByTestId("title");
    language().setLocale("xx");
    expect(language().locale()).toBe("en");
    expect(store.writes.at(-1)).toEqual({ locale: "en" });
  });

  it("renders nothing until an asynchronous store answers", async () => {
    let answer!: (value: unknown) => void;
    const store: LanguageStore = { read: () => new Promise((resolve) => (answer = resolve)), write: () => {} };
    const { view } = mount(store);
    expect(view.queryByTestId("title")).toBeNull();
    answer({ locale: "ja" });
    expect((await view.findByTestId("title")).textContent).toBe("ターミナル");
  });

  it("throws a named error outside its provider", () => {
    const Lost = () => {
      useLanguage();
      return null;
    };
    expect(() => render(() => <Lost />)).toThrow("Language context must be used within a context provider");
  });
});
