import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { FileIcon } from "@velmor/ui/src/file-icon";
import { List } from "@velmor/ui/src/list";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { useLanguage } from "../i18n";
import { createDirectorySearch, display, type DirectoryEntry } from "./paths";

interface Item {
  path: string;
  /** The search text itself, so that the list's own fuzzy filter keeps every computed folder. */
  query: string;
}

/** Picks a folder on the agent server's machine. */
export function DialogSelectDirectory(props: {
  title?: string;
  multiple?: boolean;
  onSelect: (choice: string | string[]) => void;
}) {
  const dialog = useDialog();
  const language = useLanguage();
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const home = () => globalSync.data.path.home || undefined;
  const start = () => home() || globalSync.data.path.directory || undefined;

  const search = createDirectorySearch(
    {
      async list(directory) {
        const result = await globalSDK.client.file.list({ directory, path: "" });
        return ((result.data ?? []) as Array<{ name: string; absolute: string; type: string }>)
          .filter((entry) => entry.type === "directory")
          .map((entry): DirectoryEntry => ({ name: entry.name, absolute: entry.absolute }));
      },
      async search(directory, query) {
        const result = await globalSDK.client.find.files({ directory, query, type: "directory", limit: 50 });
        return (result.data ?? []) as string[];
      },
    },
    start,
    home,
  );

  function resolve(path: string | undefined) {
    if (!path) return;
    props.onSelect(props.multiple ? [path] : path);
    dialog.close();
  }

  return (
    <Dialog title={props.title ?? language.t("command.project.open")}>
      <div data-component="directory-picker" class="flex min-h-0 flex-col">
        <List<Item>
          items={async (text) => (await search.directories(text)).map((path) => ({ path, query: text }))}
          key={(item) => item.path}
          filterKeys={["query"]}
          search={{ placeholder: language.t("dialog.directory.search.placeholder"), autofocus: true }}
          loadingMessage={language.t("common.loading")}
          emptyMessage={language.t("dialog.directory.empty")}
          onSelect={(item) => resolve(item?.path)}
        >
          {(item) => {
            const shown = () => display(item.path, home());
            const cut = () => shown().lastIndexOf("/") + 1;
            return (
              <div data-slot="directory" data-path={item.path} class="flex min-w-0 items-center gap-2">
                <FileIcon node={{ path: item.path, type: "directory" }} class="size-4 shrink-0" />
                <span class="truncate text-text-weak">{shown().slice(0, cut())}</span>
                <span class="shrink-0 text-text-strong">{shown().slice(cut())}</span>
              </div>
            );
          }}
        </List>
      </div>
    </Dialog>
  );
}
