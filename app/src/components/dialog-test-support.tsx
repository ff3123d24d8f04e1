// Test support: a dialog shown on the dialog stack over the fake engine's stores, inside a router.
import { createMemoryHistory, MemoryRouter, Route } from "@solidjs/router";
import { DialogProvider, useDialog } from "@velmor/ui/src/dialog";
import { ToastRegion } from "@velmor/ui/src/toast";
import { createEffect, type JSX } from "solid-js";
import { fakeEngine, mountStores } from "../context/global-sync/fake-engine";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { PlatformProvider, usePlatform, type Platform } from "../context/platform";

// Shown once the store has loaded, as in the app, where the dialogs open from a loaded page.
function Opener(props: { render: () => JSX.Element }) {
  const dialog = useDialog();
  const globalSync = useGlobalSync();
  let shown = false;
  createEffect(() => {
    if (shown || !globalSync.ready()) return;
    shown = true;
    dialog.show(props.render);
  });
  return null;
}

function WithPlatform(props: { extra: Partial<Platform>; children: JSX.Element }) {
  const platform = usePlatform();
  return <PlatformProvider value={{ ...platform, ...props.extra }}>{props.children}</PlatformProvider>;
}

export function showOnEngine(
  engine: ReturnType<typeof fakeEngine>,
  render: () => JSX.Element,
  options: { stored?: Record<string, Record<string, string>>; platform?: Partial<Platform> } = {},
) {
  const history = createMemoryHistory();
  history.set({ value: "/somewhere" });
  const mounted = mountStores(
    engine,
    () => (
      <MemoryRouter history={history}>
        <Route
          path="*"
          component={() => (
            <DialogProvider>
              <WithPlatform extra={{ openLink: () => undefined, ...options.platform }}>
                <Opener render={render} />
              </WithPlatform>
              <ToastRegion />
            </DialogProvider>
          )}
        />
      </MemoryRouter>
    ),
    options.stored ?? {},
  );
  return { ...mounted, history };
}

export const $ = (selector: string) => document.body.querySelector<HTMLElement>(selector);

/** The element, once it is there; throws until then, so it suits `waitFor`. */
export function must(selector: string): HTMLElement {
  const element = $(selector);
  if (!element) throw new Error(`no ${selector} yet`);
  return element;
}
export const $$ = (selector: string) => [...document.body.querySelectorAll<HTMLElement>(selector)];
