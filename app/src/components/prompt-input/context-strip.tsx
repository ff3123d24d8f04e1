// The file selections and line comments that go along with the next prompt.
import { useParams } from "@solidjs/router";
import { IconButton } from "@velmor/ui/src/button";
import { FileIcon } from "@velmor/ui/src/file-icon";
import { isolatePath } from "@velmor/ui/src/helpers/bidi";
import { getDirectory, getFilename, getFilenameTruncated } from "@velmor/ui/src/helpers/path";
import { Tooltip } from "@velmor/ui/src/overlays";
import { For, Show } from "solid-js";
import { useComments } from "../../context/comments/comments";
import { useFile } from "../../context/file/file";
import { useLayout } from "../../context/layout/layout";
import { usePrompt, type StoredContextItem } from "../../context/prompt/prompt";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";

export function selectionLabel(item: StoredContextItem): string {
  if (!item.selection) return "";
  const first = Math.min(item.selection.startLine, item.selection.endLine);
  const last = Math.max(item.selection.startLine, item.selection.endLine);
  return first === last ? `:${first}` : `:${first}-${last}`;
}

export function ContextStrip() {
  const prompt = usePrompt();
  const comments = useComments();
  const layout = useLayout();
  const file = useFile();
  const sync = useSync();
  const language = useLanguage();
  const params = useParams<{ dir: string; id?: string }>();
  const tabs = layout.tabs(() => (params.id ? `${params.dir}/${params.id}` : params.dir));

  function open(item: StoredContextItem) {
    if (!item.commentID) return;
    const ref = { file: item.path, id: item.commentID };
    comments.setActive(ref);
    const diffs = params.id ? (sync.data.session_diff[params.id] ?? []) : [];
    const inChanges =
      item.commentOrigin === "review" ||
      (item.commentOrigin !== "file" && diffs.some((diff) => diff.file === item.path));
    layout.fileTree.open();
    if (inChanges) layout.fileTree.setTab("changes");
    else {
      layout.fileTree.setTab("all");
      tabs.open(file.tab(item.path));
      void file.load(item.path);
    }
    requestAnimationFrame(() => comments.setFocus(ref));
  }

  function remove(item: StoredContextItem) {
    if (item.commentID) comments.remove(item.path, item.commentID);
    prompt.context.remove(item.key);
  }

  return (
    <Show when={prompt.context.items().length > 0}>
      <div data-component="prompt-context-strip">
        <For each={prompt.context.items()}>
          {(item) => (
            <div
              data-slot="context-card"
              data-active={item.commentID && comments.active()?.id === item.commentID ? "" : undefined}
              data-clickable={item.commentID ? "" : undefined}
              onClick={() => open(item)}
            >
              <Tooltip
                openDelay={2000}
                value={isolatePath(`${getDirectory(item.path)}${getFilename(item.path)}`)}
                placement="top"
              >
                <div data-slot="context-card-label">
                  <FileIcon node={{ path: item.path, type: "file" }} width={14} height={14} />
                  <span data-slot="context-card-name" dir="ltr">
                    {getFilenameTruncated(item.path, 14)}
                    {selectionLabel(item)}
                  </span>
                </div>
              </Tooltip>
              <Show when={item.comment}>
                <span data-slot="context-card-comment">{item.comment}</span>
              </Show>
              <IconButton
                icon="close-small"
                variant="ghost"
                aria-label={language.t("prompt.context.removeFile")}
                onClick={(event) => {
                  event.stopPropagation();
                  remove(item);
                }}
              />
            </div>
          )}
        </For>
      </div>
    </Show>
  );
}
