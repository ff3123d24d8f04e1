import { createMemoryHistory, MemoryRouter, Navigate, Route } from "@solidjs/router";
import { render, waitFor as waitForBase } from "@solidjs/testing-library";
import { describe, expect, it } from "vitest";
import { ToastRegion } from "@velmor/ui/src/toast";
import { LanguageProvider } from "../i18n";
import { DirectoryLayout } from "./directory-layout";

// Generous waits: the whole suite runs beside the native tests, on a busy machine.
const waitFor = <T,>(check: () => T, options: { timeout?: number } = {}) =>
  waitForBase(check, { timeout: 10_000, ...options });

function mount(path: string) {
  const history = createMemoryHistory();
  history.set({ value: path });
  const view = render(() => (
    <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
      <ToastRegion />
      <MemoryRouter history={history}>
        <Route path="/" component={() => <p>home</p>} />
        <Route path="/:dir" component={DirectoryLayout}>
          <Route path="/" component={() => <Navigate href="session" />} />
          <Route path="/session/:id?" component={() => <p>session</p>} />
        </Route>
      </MemoryRouter>
    </LanguageProvider>
  ));
  return { view, history };
}

describe("directory route", () => {
  it.each(["*not-base64*", "abcde"])("an address whose folder does not decode (%s) returns home", async (dir) => {
    const { view, history } = mount(`/${dir}`);
    await waitFor(() => expect(history.get()).toBe("/"));
    expect(view.getByText("home")).toBeTruthy();
    await waitFor(() => expect(document.body.textContent).toContain("Invalid directory in URL."));
    expect(document.body.textContent).toContain("Request failed");
  });
});
