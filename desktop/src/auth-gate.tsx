// The account gate as the desktop runs it: the gateway login goes through the shell's HTTP
// facility, and the gateway provider is written by the shell's provider commands.
import { AuthGate as AccountGate, type LoginConfig } from "@velmor/app/src/account/auth-gate";
import { setOnlineFetch } from "@velmor/app/src/account/online-fetch";
import type { JSX } from "solid-js";
import { commands } from "./commands";
import { facility } from "./framework";

export type { LoginConfig };

/**
 * True only when the shell runs under automation and the end-to-end harness asked to start past
 * the login page (the shell sets the flag for `VELMOR_WEBDRIVER=1` with `VELMOR_E2E_SIGNED_IN=1`).
 */
export function signedInForTests(): boolean {
  return (window as { __VELMOR__?: { e2eSignedIn?: unknown } }).__VELMOR__?.e2eSignedIn === true;
}

// The facility's fetch, never the platform's: requests to online services carry no agent-server credentials.
setOnlineFetch(async (input, init) => (await facility("http")).fetch(input, init));

const shell = {
  setupProvider: (apiKey: string, baseUrl: string) => commands.setupVelmorProvider(apiKey, baseUrl),
  clearAuth: () => commands.clearVelmorAuth(),
};

export function AuthGate(props: { onConfigReady: (config: LoginConfig) => void; children: JSX.Element }) {
  if (signedInForTests()) return <>{props.children}</>;
  return (
    <AccountGate shell={shell} onConfigReady={props.onConfigReady}>
      {props.children}
    </AccountGate>
  );
}
