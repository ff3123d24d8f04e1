import { For, Show, type JSX } from "solid-js";

import { useI18n } from "../i18n/context";
import type { Diagnostic } from "./types";

const errorSeverity = 1;
const shownDiagnostics = 3;

/** The first three errors (not warnings) that a tool reported for exactly this file. */
export function getDiagnostics(
  diagnostics: Record<string, Diagnostic[]> | undefined,
  filePath: string | undefined,
): Diagnostic[] {
  if (!diagnostics || !filePath) return [];
  const list = diagnostics[filePath];
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry?.severity === errorSeverity).slice(0, shownDiagnostics);
}

/** Error rows under a file-editing tool card: label, [line:column] and the message. */
export function DiagnosticsDisplay(props: { diagnostics: Diagnostic[] }): JSX.Element {
  const i18n = useI18n();
  return (
    <Show when={props.diagnostics.length > 0}>
      <div data-component="diagnostics">
        <For each={props.diagnostics}>
          {(diagnostic) => (
            <div data-slot="diagnostic">
              <span data-slot="diagnostic-label">{i18n.t("ui.messagePart.diagnostic.error")}</span>
              <span data-slot="diagnostic-location">
                [{diagnostic.range.start.line + 1}:{diagnostic.range.start.character + 1}]
              </span>
              <span data-slot="diagnostic-message">{diagnostic.message}</span>
            </div>
          )}
        </For>
      </div>
    </Show>
  );
}
