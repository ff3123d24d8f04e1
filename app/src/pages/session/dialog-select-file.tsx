// The file palette: finds project files and, unless it only looks for files, the page's commands.
import { useParams } from "@solidjs/router";
import { Keybind } from "@velmor/ui/src/controls";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { FileIcon } from "@velmor/ui/src/file-icon";
import { isolatePath } from "@velmor/ui/src/helpers/bidi";
import { List } from "@velmor/ui/src/list";
import { onCleanup, Show, type JSX } from "solid-js";
import { useCommand } from "../../command/command";
import { formatKeybind, isApplePlatform } from "../../command/keybind";
import { useFile } from "../../context/file/file";
import { useLayout } from "../../context/layout/layout";
import { useLanguage } from "../../i18n";
import {
  offeredCommands,
  paletteItems,
  recentFiles,
  rootFiles,
  splitPath,
  suggestedCommands,
  type PaletteItem,
  type PaletteMode,
} from "./palette-items";
import type { CommandOption } from "../../command/catalog";
import "./dialog-select-file.css";

export interface DialogSelectFileProps {
  mode?: PaletteMode;
  onOpenFile?: (path: string) => void;
}

export function DialogSelectFile(props: DialogSelectFileProps): JSX.Element {
  const command = useCommand();
  const dialog = useDialog();
  const file = useFile();
  const layout = useLayout();
  const language = useLanguage();
  const params = useParams<{ dir: string; id?: string }>();
  const apple = isApplePlatform();
  const tabs = () => layout.tabs(params.id ? `${params.dir}/${params.id}` : params.dir);

  const commandsCategory = () => language.t("palette.group.commands");
  const filesCategory = () => language.t("palette.group.files");
  const commandItem = (option: CommandOption): PaletteItem => ({
    id: `command:${option.id}`,
    type: "command",
    title: option.title,
    description: option.description,
    keybind: option.keybind ? formatKeybind(option.keybind, apple) : undefined,
    category: commandsCategory(),
    option,
  });
  const fileItem = (path: string): PaletteItem => ({
    id: `file:${path}`,
    type: "file",
    title: path,
    category: filesCategory(),
    path,
  });
  const offered = () => offeredCommands(command.options());

  const items = (text: string) =>
    paletteItems(text, {
      mode: props.mode,
      commands: () => offered().map(commandItem),
      suggested: () => suggestedCommands(offered(), command.frequentCommands()).map(commandItem),
      recent: () => recentFiles({ all: tabs().all(), active: tabs().active() }, file.pathFromTab).map(fileItem),
      root: () => rootFiles(file.tree.children("")).map(fileItem),
      rootListed: () => (file.tree.state("")?.loaded ? undefined : file.tree.list("")),
      search: async (query) => (await file.searchFiles(query)).map(fileItem),
    });

  // A highlighted command may preview its effect; the preview is undone when the highlight moves on
  // or the palette closes without a choice.
  let undoPreview: (() => void) | undefined;
  let chosen = false;
  const clearPreview = () => {
    const undo = undoPreview;
    undoPreview = undefined;
    undo?.();
  };
  function highlight(item: PaletteItem | undefined) {
    clearPreview();
    const result = item?.option?.onHighlight?.();
    if (typeof result === "function") undoPreview = result;
  }
  onCleanup(() => {
    if (!chosen) clearPreview();
  });

  function select(item: PaletteItem | undefined) {
    if (!item) return;
    chosen = true;
    dialog.close();
    if (item.option) {
      item.option.onSelect?.("palette");
      return;
    }
    if (!item.path) return;
    tabs().open(file.tab(item.path));
    void file.load(item.path);
    layout.fileTree.open();
    layout.fileTree.setTab("all");
    props.onOpenFile?.(item.path);
  }

  return (
    <Dialog size="large" transition class="dialog-select-file">
      <div data-component="dialog-select-file" data-mode={props.mode ?? "all"}>
        <List<PaletteItem>
          items={items}
          key={(item) => item.id}
          filterKeys={["title", "description", "category"]}
          groupBy={(item) => item.category}
          search={{
            placeholder:
              props.mode === "files"
                ? language.t("session.header.searchFiles")
                : language.t("palette.search.placeholder"),
            autofocus: true,
            hideIcon: true,
          }}
          emptyMessage={language.t("palette.empty")}
          loadingMessage={language.t("common.loading")}
          onMove={highlight}
          onSelect={select}
        >
          {(item) => (
            <Show when={item.path} fallback={<CommandRow item={item} />}>
              {(path) => <FileRow path={path()} />}
            </Show>
          )}
        </List>
      </div>
    </Dialog>
  );
}

function CommandRow(props: { item: PaletteItem }): JSX.Element {
  return (
    <div data-slot="palette-command" data-command={props.item.option?.id}>
      <span data-slot="palette-title">{props.item.title}</span>
      <Show when={props.item.description}>
        <span data-slot="palette-description">{props.item.description}</span>
      </Show>
      <Show when={props.item.keybind}>
        <span data-slot="palette-keybind">
          <Keybind>{props.item.keybind}</Keybind>
        </span>
      </Show>
    </div>
  );
}

function FileRow(props: { path: string }): JSX.Element {
  const parts = () => splitPath(props.path);
  return (
    <div data-slot="palette-file" data-path={props.path}>
      <FileIcon node={{ path: props.path, type: "file" }} class="palette-file-icon" />
      <span data-slot="palette-directory">{isolatePath(parts().directory)}</span>
      <span data-slot="palette-name">{parts().name}</span>
    </div>
  );
}
