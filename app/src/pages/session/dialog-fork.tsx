// Forks the current session at one of its prompts and opens the fork with that prompt in the editor.
import { useNavigate, useParams } from "@solidjs/router";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { List } from "@velmor/ui/src/list";
import type { JSX } from "solid-js";
import { usePrompt } from "../../context/prompt/prompt";
import { useSDK } from "../../context/sdk/sdk";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { extractPromptFromParts } from "./extract-prompt";
import { base64Encode } from "../../sdk/encode";
import { forkRows, type ForkRow } from "./dialog-fork-rules";

export function DialogFork(): JSX.Element {
  const params = useParams<{ dir: string; id?: string }>();
  const sync = useSync();
  const sdk = useSDK();
  const prompt = usePrompt();
  const dialog = useDialog();
  const navigate = useNavigate();
  const language = useLanguage();

  const rows = () =>
    params.id ? forkRows(sync.data.message[params.id] as never, (id) => sync.data.part[id] as never) : [];

  async function choose(row: ForkRow | undefined) {
    const sessionID = params.id;
    if (!row || !sessionID) return;
    const content = extractPromptFromParts((sync.data.part[row.id] ?? []) as never, {
      directory: sdk.directory,
      attachmentName: language.t("common.attachment"),
    });
    dialog.close();
    const result = await sdk.client.session.fork({ sessionID, messageID: row.id }).catch(() => undefined);
    const id = (result?.data as { id?: string } | undefined)?.id;
    if (!id) return;
    navigate(`/${base64Encode(sdk.directory)}/session/${id}`);
    requestAnimationFrame(() => prompt.set(content));
  }

  return (
    <Dialog title={language.t("command.session.fork")} class="dialog-fill">
      <div data-component="dialog-fork" class="flex flex-col" style={{ "max-height": "60vh" }}>
        <List<ForkRow>
          items={rows()}
          key={(row) => row.id}
          filterKeys={["text"]}
          search={{ placeholder: language.t("common.search.placeholder"), autofocus: true }}
          emptyMessage={language.t("dialog.fork.empty")}
          onSelect={(row) => void choose(row)}
        >
          {(row) => (
            <span class="flex items-center justify-between w-full gap-3 min-w-0">
              <span data-slot="fork-text" class="truncate">
                {row.text}
              </span>
              <span data-slot="fork-time" dir="auto" class="shrink-0 text-xs text-[var(--text-weak)]">
                {row.time}
              </span>
            </span>
          )}
        </List>
      </div>
    </Dialog>
  );
}
