import { MetaProvider } from "@solidjs/meta";
import { Navigate, Route, Router, useParams, type RouteSectionProps } from "@solidjs/router";
import type { CodeProps } from "@velmor/ui/src/code/code";
import { CodeComponentProvider } from "@velmor/ui/src/code/context";
import { CodePlaceholder } from "@velmor/ui/src/code/placeholder";
import { LinkOpenerProvider } from "@velmor/ui/src/controls";
import { DialogProvider } from "@velmor/ui/src/dialog";
import { MarkedProvider } from "@velmor/ui/src/markdown/marked-context";
import type { DiffProps } from "@velmor/ui/src/diff/diff";
import { DiffComponentProvider } from "@velmor/ui/src/diff/context";
import { ThemeProvider } from "@velmor/ui/src/theme";
import { createEffect, ErrorBoundary, lazy, Show, Suspense, type Component, type ParentProps } from "solid-js";
import { Font } from "./components/font";
import { Loading } from "./components/splash";
import { LazyPageBoundary } from "./components/lazy-page";
import { CommentsProvider } from "./context/comments/comments";
import { GlobalSDKProvider } from "./context/global-sdk/global-sdk";
import { GlobalSyncProvider } from "./context/global-sync/global-sync";
import { persistedLanguageStore } from "./context/language-storage";
import { PermissionProvider } from "./context/permission/permission";
import { usePlatform } from "./context/platform";
import { PromptProvider } from "./context/prompt/prompt";
import { ServerProvider, useServer } from "./context/server/server";
import { TerminalProvider } from "./context/terminal/terminal";
import { LanguageProvider, UiI18nBridge } from "./i18n";
import { DirectoryLayout } from "./pages/directory-layout";
import { PageLayout } from "./layout/page-layout";
import { CommandProvider } from "./command/command";
import { FileProvider } from "./context/file/file";
import { LayoutProvider } from "./context/layout/layout";
import { NotificationProvider, useNotification } from "./context/notification/notification";
import { SettingsProvider } from "./context/settings/settings";
import { HighlightsProvider } from "./settings/highlights";
import { ErrorPage } from "./error/error-page";
import { ModelsProvider } from "./context/models";

const Home = lazy(() => import("./pages/home"));

// The code and diff views (with their highlighter) load when a page first shows one; until then only
// that view's place is empty (a code view's as tall as its rows), the page around it stays.
const LazyCode = lazy(() => import("@velmor/ui/src/code/code").then((module) => ({ default: module.Code })));
const LazyDiff = lazy(() => import("@velmor/ui/src/diff/diff").then((module) => ({ default: module.Diff })));
const Code: Component<CodeProps> = (props) => (
  <Suspense fallback={<CodePlaceholder file={props.file} class={props.class} />}>
    <LazyCode {...props} />
  </Suspense>
);
const Diff: Component<DiffProps> = (props) => (
  <Suspense>
    <LazyDiff {...props} />
  </Suspense>
);
// The session page's cards show code and diffs: their views load right after its first frame, so the
// first card's view is not what arrives last and pushes the card's buttons down. The highlighter
// follows them, so the first file opened from the tree finds it ready.
const SessionPage = lazy(() =>
  import("./pages/session").then((module) => {
    requestAnimationFrame(() =>
      setTimeout(() => {
        void LazyCode.preload();
        void LazyDiff.preload();
        void import("@velmor/ui/src/code/options").then((options) => options.warmHighlighter());
      }, 0),
    );
    return module;
  }),
);

/** The Markdown pipeline, converting through the shell when the platform offers it. */
function MarkedProviderWithNativeParser(props: ParentProps) {
  const platform = usePlatform();
  const parse = platform.parseMarkdown;
  return <MarkedProvider nativeParser={parse ? (markdown) => parse.call(platform, markdown) : undefined}>{props.children}</MarkedProvider>;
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
  // A session shows tool cards, answers and changes with code in them: their views are fetched with
  // the page, so cards do not grow under the pointer when the views arrive later.
  void LazyCode.preload();
  void LazyDiff.preload();
  return (
    <TerminalProvider>
      <FileProvider>
        <PromptProvider>
          <CommentsProvider>
            <MarkSessionViewed />
            {/* Not a Suspense boundary: a part of the page that loads later must not take the page away. */}
            <LazyPageBoundary page={SessionPage} fallback={<Loading />} />
          </CommentsProvider>
        </PromptProvider>
      </FileProvider>
    </TerminalProvider>
  );
}

// The session on screen has been seen: its turn-complete and error records stop counting as unseen.
function MarkSessionViewed() {
  const params = useParams<{ id?: string }>();
  const notification = useNotification();
  createEffect(() => {
    if (params.id) notification.session.markViewed(params.id);
  });
  return null;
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
