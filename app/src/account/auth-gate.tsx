// The outermost component of the page: admits a user with a valid stored login at once, else shows
// the login page. Each admission installs the gateway provider and hands the login on.
import { createSignal, lazy, Match, onMount, Suspense, Switch, type JSX } from "solid-js";
import { getOneAPIUrl } from "../utils/online-services";
import { gatewayProviderID, oneApiClient, type GatewayProviderConfig } from "./gateway-client";
import { loadAuthFromLocal } from "./stored-auth";
import "./auth-page.css";

// The login page is shown only to someone not signed in: a returning user's start does not load it.
const AuthPage = lazy(() => import("./auth-page").then((module) => ({ default: module.AuthPage })));

export interface LoginConfig {
  providerID: string;
  apiKey: string;
  username?: string;
  [field: string]: unknown;
}

/** What the gate asks of the shell; each call may fail, which is only logged. */
export interface AuthShell {
  setupProvider: (apiKey: string, baseUrl: string) => Promise<unknown>;
  clearAuth: () => Promise<unknown>;
}

export interface AuthGateProps {
  onConfigReady?: (config: LoginConfig) => void;
  shell: AuthShell;
  children: JSX.Element;
}

async function setupProvider(shell: AuthShell, apiKey: string, baseUrl: string) {
  try {
    await shell.setupProvider(apiKey, baseUrl);
  } catch (error) {
    console.error("配置 Velmor Provider 失败:", error);
  }
}

export function AuthGateSplash() {
  return (
    <div data-component="auth-gate-splash">
      <div data-slot="names">
        <span data-slot="name-zh">知舟</span>
        <span data-slot="name">Velmor</span>
      </div>
      <span data-slot="starting" dir="auto">
        正在启动...
      </span>
    </div>
  );
}

export function AuthGate(props: AuthGateProps) {
  const [checking, setChecking] = createSignal(true);
  const [authenticated, setAuthenticated] = createSignal(false);

  onMount(async () => {
    const stored = loadAuthFromLocal();
    if (stored?.token) {
      oneApiClient.setToken(stored.token);
      await setupProvider(props.shell, stored.token, `${getOneAPIUrl()}/v1`);
      setAuthenticated(true);
      props.onConfigReady?.({
        providerID: stored.providerID || gatewayProviderID,
        apiKey: stored.token,
        username: stored.username,
      });
    } else {
      props.shell.clearAuth().catch((error) => console.error("清除 Velmor 凭据失败:", error));
    }
    setChecking(false);
  });

  async function onAuthSuccess(config: GatewayProviderConfig) {
    await setupProvider(props.shell, config.apiKey, config.config.options.baseURL);
    setAuthenticated(true);
    props.onConfigReady?.({ ...config });
  }

  return (
    <Switch>
      <Match when={checking()}>
        <AuthGateSplash />
      </Match>
      <Match when={authenticated()}>{props.children}</Match>
      <Match when={true}>
        <Suspense fallback={<AuthGateSplash />}>
          <AuthPage onAuthSuccess={(config) => void onAuthSuccess(config)} />
        </Suspense>
      </Match>
    </Switch>
  );
}
