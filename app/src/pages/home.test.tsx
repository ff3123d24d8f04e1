import { fireEvent, waitFor as waitForBase } from "@solidjs/testing-library";
import { DialogProvider } from "@velmor/ui/src/dialog";
import { describe, expect, it, vi } from "vitest";
import { fakeEngine, mountStores } from "../context/global-sync/fake-engine";
import { PageContext, type PageServices } from "../layout/page-context";
import Home from "./home";

const waitFor = <T,>(check: () => T) => waitForBase(check, { timeout: 10_000 });

function mount(projects: unknown[]) {
  const engine = fakeEngine({
    "GET /global/health": { healthy: true },
    "GET /path": { state: "", config: "", worktree: "", directory: "", home: "/home/ann" },
    "GET /project": projects,
  });
  const page = { chooseProject: vi.fn(async () => undefined), openProject: vi.fn() };
  const { view } = mountStores(engine, () => (
    <DialogProvider>
      <PageContext.Provider value={page as unknown as PageServices}>
        <Home />
      </PageContext.Provider>
    </DialogProvider>
  ));
  return { view, page };
}

describe("home page", () => {
  it.each([
    { name: "with no project yet", projects: [] },
    { name: "beside the recent projects", projects: [{ id: "prj_1", worktree: "/home/ann/a", time: { created: 1 } }] },
  ])("Open project $name goes through the page's folder choice", async ({ projects }) => {
    const { view, page } = mount(projects);
    await waitFor(() =>
      expect(
        view.container.querySelector(projects.length ? '[data-slot="recent"]' : '[data-slot="empty"]'),
      ).toBeTruthy(),
    );
    fireEvent.click(view.container.querySelector('[data-action="open-project"]')!);
    expect(page.chooseProject).toHaveBeenCalledTimes(1);
  });

  it("a recent project opens through the page, like one of the sidebar", async () => {
    const { view, page } = mount([{ id: "prj_1", worktree: "/home/ann/a", time: { created: 1 } }]);
    await waitFor(() => expect(view.container.querySelector('[data-slot="project"]')).toBeTruthy());
    expect(view.container.querySelector('[data-slot="path"]')?.textContent).toBe("~/a");
    fireEvent.click(view.container.querySelector('[data-slot="project"]')!);
    expect(page.openProject).toHaveBeenCalledWith("/home/ann/a");
  });
});
