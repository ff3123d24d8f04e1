import { For, Show, type JSX } from "solid-js";

import { showDirectionControls } from "../helpers/bidi";
import { useI18n } from "../i18n/context";
import { BasicTool } from "../message-part/tools/basic-tool";
import { createAnswer } from "./answer";
import { PermissionActions } from "./permission-prompt";
import type { PermissionRequest, PermissionResponse } from "./types";

export interface DockedPermissionPromptProps {
  /** The session's first pending permission request, one that names no tool call. */
  request: PermissionRequest;
  /** Sends the answer (`permission.respond` on the page's client); a rejection is shown as a toast. */
  onRespond: (input: { sessionID: string; permissionID: string; response: PermissionResponse }) => Promise<unknown>;
}

const doomLoop = "doom_loop";

/** A permission request without a tool call, docked above the prompt editor. */
export function DockedPermissionPrompt(props: DockedPermissionPromptProps): JSX.Element {
  const i18n = useI18n();
  const answer = createAnswer(() => props.request.id, i18n.t);
  const patterns = () => (Array.isArray(props.request.patterns) ? props.request.patterns : []);
  const isDoomLoop = () => props.request.permission === doomLoop;
  const respond = (response: PermissionResponse) =>
    answer.send(() =>
      props.onRespond({ sessionID: props.request.sessionID, permissionID: props.request.id, response }),
    );
  return (
    <div data-component="tool-part-wrapper" data-permission="true" data-docked="">
      <BasicTool
        icon="checklist"
        locked
        forceOpen
        defaultOpen
        trigger={{
          title: i18n.t("notification.permission.title"),
          subtitle: isDoomLoop() ? i18n.t("settings.permissions.tool.doom_loop.title") : props.request.permission,
        }}
      >
        {() => (
          <div data-slot="permission-details">
            <Show when={patterns().length > 0}>
              <div data-slot="permission-patterns">
                <For each={patterns()}>
                  {(pattern) => <code data-slot="permission-pattern">{showDirectionControls(pattern)}</code>}
                </For>
              </div>
            </Show>
            <Show when={isDoomLoop()}>
              <p data-slot="permission-description">{i18n.t("settings.permissions.tool.doom_loop.description")}</p>
            </Show>
          </div>
        )}
      </BasicTool>
      <div data-component="permission-prompt">
        <PermissionActions busy={answer.busy()} onRespond={respond} />
      </div>
    </div>
  );
}
