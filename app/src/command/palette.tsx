import { useNavigate, useParams } from "@solidjs/router";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { FileIcon } from "@velmor/ui/src/file-icon";
import { Icon } from "@velmor/ui/src/icon";
import { List } from "@velmor/ui/src/list";
import { Show } from "solid-js";
import { useFile } from "../context/file/file";
import { useLanguage } from "../i18n";
import { suggestedCommands, type CommandOption } from "./catalog";
import { useCommand } from "./command";
import { formatKeybind } from "./keybind";

interface PaletteItem {
  key: string;
  title: string;
  description?: string;
  category: string;
  keybind?: string;
  command?: CommandOption;
  path?: string;
}

/** The file-and-command picker of a session page. */
export function DialogCommandPalette(props: { onOpenFile?: (path: string) => void }) {
  const command = useCommand();
  const dialog = useDialog();
  const language = useLanguage();
  const file = useFile();

  const offered = () => command.options().filter((option) => !option.disabled && option.id !== "file.open");
  const asItem = (option: CommandOption): PaletteItem => ({
    key: `command:${option.id}`,
    title: option.title,
    description: option.description,
    category: language.t("palette.group.commands"),
    keybind: formatKeybind(option.keybind),
    command: option,
  });

  async function items(text: string): Promise<PaletteItem[]> {
    if (!text) return suggestedCommands(offered(), command.frequentCommands()).map(asItem);
    const files = await file.searchFiles(text).catch(() => [] as string[]);
    return [
      ...offered().map(asItem),
      ...files.map((path) => ({ key: `file:${path}`, title: path, category: language.t("palette.group.files"), path })),
    ];
  }

  function select(item: PaletteItem | undefined) {
    if (!item) return;
    dialog.close();
    if (item.command) item.command.onSelect?.("palette");
    else if (item.path) props.onOpenFile?.(item.path);
  }

  return (
    <Dialog size="large" class="pt-2">
      <div data-component="command-palette">
        <List<PaletteItem>
          items={items}
          key={(item) => item.key}
          filterKeys={["title", "description", "category"]}
          groupBy={(item) => item.category}
          search={{ placeholder: language.t("palette.search.placeholder"), autofocus: true }}
          emptyMessage={language.t("palette.empty")}
          onSelect={select}
        >
          {(item) => (
            <div data-slot="palette-item" data-command={item.command?.id} class="flex w-full items-center gap-2">
              <Show when={item.path} fallback={<Icon name="console" size="small" />}>
                {(path) => <FileIcon node={{ path: path(), type: "file" }} class="size-4" />}
              </Show>
              <span class="truncate text-14-regular">{item.title}</span>
              <Show when={item.description}>
                <span class="truncate text-12-regular text-text-weak">{item.description}</span>
              </Show>
              <Show when={item.keybind}>
                <span class="ms-auto text-12-regular text-text-weak">{item.keybind}</span>
              </Show>
            </div>
          )}
        </List>
      </div>
    </Dialog>
  );
}

/**
 * The palette as the session route offers it until the session view takes it over: `file.open`
 * (with its "open" slash name) shows the picker; a chosen file opens the session route's file tab.
 */
export function SessionPaletteCommands() {
  const command = useCommand();
  const dialog = useDialog();
  const language = useLanguage();
  const navigate = useNavigate();
  const params = useParams<{ dir: string; id?: string }>();
  command.register(() => [
    {
      id: "file.open",
      title: language.t("command.file.open"),
      description: language.t("command.file.open.description"),
      category: language.t("command.category.file"),
      keybind: "mod+p",
      slash: "open",
      onSelect: () =>
        dialog.show(() => (
          <DialogCommandPalette
            onOpenFile={(path) =>
              navigate(`/${params.dir}/session${params.id ? `/${params.id}` : ""}#file-${encodeURIComponent(path)}`)
            }
          />
        )),
    },
  ]);
  return null;
}
