import { DockedPermissionPrompt, type PermissionResponse } from "@velmor/ui/src/permission-prompt";
import { createEffect, on, onCleanup, Show, type JSX } from "solid-js";
import { PromptInput } from "../../components/prompt-input";
import { useData } from "../../context/data/data";
import { usePrompt } from "../../context/prompt/prompt";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { SessionHandoff } from "./handoff";
import type { PermissionRequest } from "../../context/global-sync/types";

export interface PromptDockProps {
  sessionId: string | undefined;
  permission: PermissionRequest | undefined;
  responding: boolean;
  setResponding: (value: boolean) => void;
  onHeight: (height: number) => void;
  onSubmit: () => void;
  editorRef: (element: HTMLDivElement) => void;
}

/** The band over the bottom of the conversation column: a docked permission request, then the editor. */
export function PromptDock(props: PromptDockProps): JSX.Element {
  const prompt = usePrompt();
  const sync = useSync();
  const data = useData();
  const language = useLanguage();
  let dock!: HTMLDivElement;

  // A sandbox folder of the project gets new sessions there; the project's own folder is "main".
  const worktree = () => {
    const directory = sync.data.path?.directory;
    const main = sync.project()?.worktree;
    return directory && main && directory !== main ? directory : "main";
  };

  createEffect(
    on(
      () => props.permission?.id,
      () => props.setResponding(false),
      { defer: true },
    ),
  );

  function respond(input: { sessionID: string; permissionID: string; response: PermissionResponse }) {
    props.setResponding(true);
    return Promise.resolve(data.respondToPermission(input)).finally(() => props.setResponding(false));
  }

  const observer =
    typeof ResizeObserver === "undefined"
      ? undefined
      : new ResizeObserver(() => props.onHeight(Math.ceil(dock.getBoundingClientRect().height)));
  onCleanup(() => observer?.disconnect());

  return (
    <div
      ref={(element) => {
        dock = element;
        observer?.observe(element);
      }}
      data-component="prompt-dock"
      class="session-prompt-dock"
    >
      <div data-slot="prompt-dock-column" class="session-column">
        <Show when={props.permission}>
          {(request) => <DockedPermissionPrompt request={request()} onRespond={respond} />}
        </Show>
        <Show
          when={prompt.ready()}
          fallback={
            <div data-slot="prompt-placeholder" class="session-prompt-placeholder">
              {SessionHandoff.state.prompt || language.t("prompt.loading")}
            </div>
          }
        >
          <PromptInput ref={props.editorRef} newSessionWorktree={worktree()} onSubmit={props.onSubmit} />
        </Show>
      </div>
    </div>
  );
}
