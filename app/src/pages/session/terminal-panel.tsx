import type { JSX } from "solid-js";

/** The terminal panel along the bottom of the session page. */
export function TerminalPanel(): JSX.Element {
  return <div id="terminal-panel" data-component="terminal-panel" role="region" />;
}
