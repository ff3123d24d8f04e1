// PLACEHOLDER until the account subsystem lands: the gate admits at once and never calls
// `onConfigReady`, so provisioning does not run and the workbench shows after the server gate.
import type { JSX } from "solid-js";

export interface LoginConfig {
  providerID: string;
  apiKey: string;
  username?: string;
  [field: string]: unknown;
}

export function AuthGate(props: { onConfigReady: (config: LoginConfig) => void; children: JSX.Element }) {
  return <>{props.children}</>;
}
