import { cleanup, fireEvent, render, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { PlatformProvider, type Platform } from "../context/platform";
import { LanguageProvider } from "../i18n";
import { ErrorPage } from "./error-page";

function mount(platform: Partial<Platform>) {
  const value = {
    platform: "desktop",
    version: "1.2.3",
    openLink: () => undefined,
    back: () => undefined,
    forward: () => undefined,
    storage: () => ({}) as never,
    restart: vi.fn(async () => undefined),
    notify: async () => undefined,
    fetch: globalThis.fetch,
    ...platform,
  } as Platform;
  const view = render(() => (
    <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
      <PlatformProvider value={value}>
        <ErrorPage error={new Error("boom")} />
      </PlatformProvider>
    </LanguageProvider>
  ));
  return { view, value };
}

describe("error page update", () => {
  afterEach(cleanup);

  it("says why an update could not be installed and keeps the button for another try", async () => {
    const update = vi.fn(async () => {
      throw new Error("signature mismatch");
    });
    const { view, value } = mount({ checkUpdate: async () => ({ updateAvailable: true, version: "2.0.0" }), update });
    fireEvent.click(await view.findByText("Check for updates"));
    const install = await view.findByText("Update to 2.0.0");
    fireEvent.click(install);
    await waitFor(() =>
      expect(view.getByRole("alert").textContent).toBe("The update could not be installed: signature mismatch"),
    );
    expect(value.restart).not.toHaveBeenCalled();
    expect((view.getByText("Update to 2.0.0").closest("button") as HTMLButtonElement).disabled).toBe(false);
  });

  it("restarts after a successful install", async () => {
    const update = vi.fn(async () => undefined);
    const { view, value } = mount({ checkUpdate: async () => ({ updateAvailable: true, version: "2.0.0" }), update });
    fireEvent.click(await view.findByText("Check for updates"));
    fireEvent.click(await view.findByText("Update to 2.0.0"));
    await waitFor(() => expect(value.restart).toHaveBeenCalledOnce());
    expect(view.queryByRole("alert")).toBeNull();
  });
});
