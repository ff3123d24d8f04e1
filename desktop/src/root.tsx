import { AppBaseProviders, AppInterface, preloadHome } from "@velmor/app/src/app";
import { PlatformProvider } from "@velmor/app/src/context/platform";
import { createEffect, createSignal, lazy, onCleanup, onMount, Show, Suspense } from "solid-js";
import { preinstallSkills } from "./commands";
import { fernwickGlobals } from "./deep-link";
import { handleExternalClick } from "./external-links";
import { AuthGate, signedInForTests, type LoginConfig } from "./auth-gate";
import { createPlatform } from "./platform";
import { WaitingScreen, ServerGate } from "./server-gate";
import { provision } from "./provision";
import { applyRestartedServer, listenForServerRestarts } from "./server-restart";

// The Python set-up banner shows nothing until the shell has answered whether Python is there, and
// the home page does not wait for it: its code loads beside the home page's, not in the start script.
const PythonSetupBanner = lazy(() =>
  import("./placeholders/python-setup-banner").then((module) => ({ default: module.PythonSetupBanner })),
);

export function Root() {
  preloadHome();
  void PythonSetupBanner.preload();
  const [password, setPassword] = createSignal<string | null>(null);
  const [serverUrl, setServerUrl] = createSignal<string | null>(null);
  const [forcePython, setForcePython] = createSignal(false);
  const [loginConfig, setLoginConfig] = createSignal<LoginConfig | null>(null);
  // Started past the login page by the end-to-end harness, nothing delivers a login to provision.
  const [provisioned, setProvisioned] = createSignal(signedInForTests());

  const platform = createPlatform({ password, serverUrl });
  platform.showPythonSetup = () => {
    setForcePython(true);
    setTimeout(() => setForcePython(false), 100);
  };
  const restartHandlers = new Set<() => void>();
  platform.onServerRestart = (handler) => {
    restartHandlers.add(handler);
    return () => void restartHandlers.delete(handler);
  };

  onMount(() => {
    const handleClick = (event: MouseEvent) => handleExternalClick(event, platform.openLink);
    document.addEventListener("click", handleClick);
    onCleanup(() => document.removeEventListener("click", handleClick));
    const restarts = listenForServerRestarts((data) =>
      applyRestartedServer(data, {
        url: serverUrl,
        setPassword,
        reload: () => window.location.reload(),
        resumed: () => restartHandlers.forEach((handler) => handler()),
      }),
    );
    onCleanup(() => void restarts.then((unlisten) => unlisten()));
  });

  createEffect(() => {
    const config = loginConfig();
    const url = serverUrl();
    if (!config?.apiKey || !url) return;
    setLoginConfig(null);
    void provision(url, config, platform.fetch).finally(() => setProvisioned(true));
  });

  function onConfigReady(config: LoginConfig) {
    // The gateway token stays out of the console.
    console.log("🔑 One API 配置就绪:", { providerID: config.providerID, username: config.username });
    setLoginConfig(config);
    preinstallSkills()
      .then((count) => {
        if (count > 0) console.log("📦 预装了 " + count + " 个官方 Skills");
      })
      .catch(() => undefined);
  }

  return (
    <AuthGate onConfigReady={onConfigReady}>
      <PlatformProvider value={platform}>
        <AppBaseProviders>
          <ServerGate>
            {(ready) => {
              const data = ready();
              setPassword(data.password ?? null);
              const globals = fernwickGlobals();
              if (data.password === null || data.password === undefined) delete globals.serverPassword;
              else globals.serverPassword = data.password;
              setServerUrl(data.url);
              return (
                <Show when={provisioned()} fallback={<WaitingScreen />}>
                  <Suspense>
                    <PythonSetupBanner forceShow={forcePython} />
                  </Suspense>
                  <AppInterface defaultUrl={ready().url} />
                </Show>
              );
            }}
          </ServerGate>
        </AppBaseProviders>
      </PlatformProvider>
    </AuthGate>
  );
}
