import { render } from "@solidjs/testing-library";
import { createSignal, lazy, Suspense, type JSX } from "solid-js";
import { describe, expect, it } from "vitest";
import { LazyPageBoundary } from "./lazy-page";

// A module that arrives when the test lets it.
function deferredModule<T>(value: T) {
  let release!: () => void;
  const promise = new Promise<{ default: T }>((resolve) => (release = () => resolve({ default: value })));
  return { load: () => promise, release };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("LazyPageBoundary", () => {
  it("keeps the page's nodes in the document while a part inside it loads later", async () => {
    const part = deferredModule(() => <span data-testid="part">code view</span>);
    const LazyPart = lazy(part.load);
    const [showPart, setShowPart] = createSignal(false);
    const pageModule = deferredModule((): JSX.Element => (
      <main data-testid="page">
        <div data-testid="handle" />
        {showPart() ? <LazyPart /> : null}
      </main>
    ));
    const Page = lazy(pageModule.load);
    const view = render(() => <LazyPageBoundary page={Page} fallback={<p data-testid="loading" />} />);

    expect(view.queryByTestId("loading")).not.toBeNull();
    pageModule.release();
    await tick();
    await tick();
    const page = view.getByTestId("page");
    const handle = view.getByTestId("handle");
    expect(view.queryByTestId("loading")).toBeNull();

    // The part's code is still on its way: only its place is empty.
    setShowPart(true);
    expect(handle.isConnected).toBe(true);
    expect(view.queryByTestId("loading")).toBeNull();
    part.release();
    await tick();
    await tick();
    expect(view.getByTestId("part").textContent).toBe("code view");
    expect(view.getByTestId("page")).toBe(page);
    expect(handle.isConnected).toBe(true);
  });

  it("a Suspense boundary around the page takes it out while such a part loads (the fault it avoids)", async () => {
    const part = deferredModule(() => <span data-testid="part">code view</span>);
    const LazyPart = lazy(part.load);
    const [showPart, setShowPart] = createSignal(false);
    const Page = lazy(async () => ({
      default: (): JSX.Element => (
        <main data-testid="page">
          <div data-testid="handle" />
          {showPart() ? <LazyPart /> : null}
        </main>
      ),
    }));
    const view = render(() => (
      <Suspense fallback={<p data-testid="loading" />}>
        <Page />
      </Suspense>
    ));
    await tick();
    await tick();
    const handle = view.getByTestId("handle");
    setShowPart(true);
    expect(handle.isConnected).toBe(false);
    part.release();
    await tick();
    await tick();
    expect(handle.isConnected).toBe(true);
  });

  it("shows the page's load failure to the error boundary instead of waiting forever", async () => {
    const Page = lazy(() => Promise.reject(new Error("chunk missing")));
    const { ErrorBoundary } = await import("solid-js");
    const view = render(() => (
      <ErrorBoundary fallback={(error: Error) => <p data-testid="error">{error.message}</p>}>
        <LazyPageBoundary page={Page} fallback={<p data-testid="loading" />} />
      </ErrorBoundary>
    ));
    await tick();
    await tick();
    await tick();
    expect(view.getByTestId("error").textContent).toBe("chunk missing");
  });
});
