import { MetaProvider } from "@solidjs/meta";
import { Navigate, Route, Router, type RouteSectionProps } from "@solidjs/router";
import { CodeComponentProvider } from "@velmor/ui/src/code/context";
import { LinkOpenerProvider } from "@velmor/ui/src/controls/link";
import { DialogProvider } from "@velmor/ui/src/dialog";
import { MarkedProvider } from "@velmor/ui/src/markdown/marked-context";
import { DiffComponentProvider } from "@velmor/ui/src/diff/context";
import { ThemeProvider } from "@velmor/ui/src/theme";
import { ErrorBoundary, lazy, Show, type ParentProps } from "solid-js";
import { Code, Diff } from "./components/code-views";
import { Font } from "./components/font";
import { Loading } from "./components/splash";
import { LazyPageBoundary } from "./components/lazy-page";
import { GlobalSDKProvider } from "./context/global-sdk/global-sdk";
import { GlobalSyncProvider } from "./context/global-sync/global-sync";
import { persistedLanguageStore } from "./context/language-storage";
import { PermissionProvider } from "./context/permission/permission";
import { usePlatform } from "./context/platform";
import { ServerProvider, useServer } from "./context/server/server";
import { LanguageProvider, UiI18nBridge } from "./i18n";
import { DirectoryLayout } from "./pages/directory-layout";
import { PageLayout } from "./layout/page-layout";
import { CommandProvider } from "./command/command";
import { LayoutProvider } from "./context/layout/layout";
import { NotificationProvider } from "./context/notification/notification";
import { SettingsProvider } from "./context/settings/settings";
import { HighlightsProvider } from "./settings/highlights";
import { ErrorPage } from "./error/error-page";
import { ModelsProvider } from "./context/models";

const Home = lazy(() => import("./pages/home"));

// The session route with its providers comes with the session page: the session page's own code
// starts loading beside it rather than after it.
const SessionRouteView = lazy(() => {
  void import("./pages/session");
  return import("./pages/session-route");
});

/** The Markdown pipeline, converting through the shell when the platform offers it. */
function MarkedProviderWithNativeParser(props: ParentProps) {
  const platform = usePlatform();
  const parse = platform.parseMarkdown;
  return (
    <MarkedProvider nativeParser={parse ? (markdown) => parse.call(platform, markdown) : undefined}>
      {props.children}
    </MarkedProvider>
  );
}

/** The providers that need no agent server. */
export function AppBaseProviders(props: ParentProps) {
  const platform = usePlatform();
  return (
    <MetaProvider>
      <Font />
      <LanguageProvider store={persistedLanguageStore(platform)}>
        <UiI18nBridge>
          <ErrorBoundary fallback={(error) => <ErrorPage error={error} />}>
            <ThemeProvider>
              <LinkOpenerProvider value={(url) => platform.openLink(url)}>
                <DialogProvider>
                  <MarkedProviderWithNativeParser>
                    <DiffComponentProvider component={Diff}>
                      <CodeComponentProvider component={Code}>{props.children}</CodeComponentProvider>
                    </DiffComponentProvider>
                  </MarkedProviderWithNativeParser>
                </DialogProvider>
              </LinkOpenerProvider>
            </ThemeProvider>
          </ErrorBoundary>
        </UiI18nBridge>
      </LanguageProvider>
    </MetaProvider>
  );
}

/** Rebuilds everything below it when the active server changes. */
export function ServerKey(props: ParentProps) {
  const server = useServer();
  return (
    <Show when={server.url} keyed>
      {(_url) => props.children}
    </Show>
  );
}

function RouterRoot(props: RouteSectionProps) {
  return (
    <SettingsProvider>
      <PermissionProvider>
        <LayoutProvider>
          <NotificationProvider>
            <ModelsProvider>
              <CommandProvider>
                <HighlightsProvider>
                  <PageLayout>{props.children}</PageLayout>
                </HighlightsProvider>
              </CommandProvider>
            </ModelsProvider>
          </NotificationProvider>
        </LayoutProvider>
      </PermissionProvider>
    </SettingsProvider>
  );
}

function SessionRoute() {
  return <LazyPageBoundary page={SessionRouteView} fallback={<Loading />} />;
}

function HomeRoute() {
  return <LazyPageBoundary page={Home} fallback={<Loading />} />;
}

/**
 * Starts loading the home page's code. The home page is the first page shown: the desktop shell calls
 * this while it waits for the agent server, so the code is there when the server is.
 */
export function preloadHome() {
  void Home.preload();
}

/** The server-bound providers with the router and its routes. */
export function AppInterface(props: { defaultUrl: string }) {
  // Where nothing preloaded it, the home page's code loads while the server's state is read, not after.
  void Home.preload();
  return (
    <ServerProvider defaultUrl={props.defaultUrl}>
      <ServerKey>
        <GlobalSDKProvider>
          <GlobalSyncProvider>
            <Router root={RouterRoot}>
              <Route path="/" component={HomeRoute} />
              <Route path="/:dir" component={DirectoryLayout}>
                <Route path="/" component={() => <Navigate href="session" />} />
                <Route path="/session/:id?" component={SessionRoute} />
              </Route>
            </Router>
          </GlobalSyncProvider>
        </GlobalSDKProvider>
      </ServerKey>
    </ServerProvider>
  );
}
