// What the session page shows before a session exists: the product, the working folder and a few
// prompts to start from.
import { useNavigate } from "@solidjs/router";
import { useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { For, Show, type JSX } from "solid-js";
import { useLayout } from "../../context/layout/layout";
import { usePlatform } from "../../context/platform";
import { usePrompt } from "../../context/prompt/prompt";
import { useSDK } from "../../context/sdk/sdk";
import { useServer } from "../../context/server";
import { useSync } from "../../context/sync/sync";
import { DialogSelectDirectory } from "../../directory-picker/dialog-select-directory";
import { useLanguage } from "../../i18n";
import { base64Encode } from "../../sdk/encode";
import { displayDirectory, suggestionKeys } from "./new-session-rules";
import "./new-session-view.css";

export interface NewSessionViewProps {
  worktree?: string;
  onWorktreeChange?: (worktree: string) => void;
}

export function NewSessionView(_props: NewSessionViewProps): JSX.Element {
  const sdk = useSDK();
  const sync = useSync();
  const prompt = usePrompt();
  const platform = usePlatform();
  const server = useServer();
  const layout = useLayout();
  const dialog = useDialog();
  const navigate = useNavigate();
  const language = useLanguage();

  const directory = () => sync.data.path?.directory || sdk.directory;
  const suggestions = () =>
    suggestionKeys(directory())
      .map((key) => language.t(key as never))
      .filter((text) => !!text);

  function openDirectory(path: string) {
    layout.projects.open(path);
    server.projects.touch(path);
    navigate(`/${base64Encode(path)}`);
  }

  function openChoice(choice: string | string[] | null | undefined) {
    if (!choice) return;
    for (const path of Array.isArray(choice) ? choice : [choice]) openDirectory(path);
  }

  async function handleOpenDirectory() {
    if (platform.openDirectoryPickerDialog && server.isLocal()) {
      const choice = await platform
        .openDirectoryPickerDialog({ title: language.t("command.project.open"), multiple: true })
        .catch(() => null);
      return openChoice(choice as string | string[] | null);
    }
    dialog.show(() => <DialogSelectDirectory multiple onSelect={openChoice} />);
  }

  function useSuggestion(text: string) {
    prompt.set([{ type: "text", content: text, start: 0, end: text.length }], text.length);
  }

  return (
    <div data-component="new-session-view" class="new-session-view">
      <div data-slot="new-session-brand" class="new-session-brand">
        <div data-slot="new-session-name" class="new-session-name">
          知舟
        </div>
        <div data-slot="new-session-product" class="new-session-product">
          Velmor
        </div>
      </div>
      <div data-slot="new-session-tagline" class="new-session-tagline">
        <div>你的全能智能研究伙伴，只为让你专注创新</div>
        <div class="new-session-tagline-en">Handling Everything, Unleashing Innovation.</div>
      </div>
      <div data-slot="new-session-directory" class="new-session-card">
        <Icon name="folder" size="small" />
        <div class="new-session-card-text">
          <div class="new-session-card-label">当前工作目录</div>
          <div data-slot="new-session-path" class="new-session-card-path" title={directory()}>
            {displayDirectory(directory(), sync.data.path?.home)}
          </div>
        </div>
        <button
          type="button"
          data-action="new-session-switch-directory"
          class="new-session-link"
          onClick={() => void handleOpenDirectory()}
        >
          切换目录
        </button>
      </div>
      <div class="new-session-hint">点击左上角项目名也可切换目录</div>
      <Show when={suggestions().length > 0}>
        <div data-slot="new-session-suggestions" class="new-session-suggestions">
          <For each={suggestions()}>
            {(text) => (
              <button
                type="button"
                data-action="new-session-suggestion"
                class="new-session-suggestion"
                onClick={() => useSuggestion(text)}
              >
                {text}
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
