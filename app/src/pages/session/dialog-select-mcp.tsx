// The configured MCP servers of the project, each with a switch that connects or disconnects it.
import { Switch } from "@velmor/ui/src/controls";
import { Dialog } from "@velmor/ui/src/dialog";
import { List } from "@velmor/ui/src/list";
import { createComputed, createMemo, Show, type JSX } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { useSDK } from "../../context/sdk/sdk";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import {
  connectedCount,
  createMcpToggle,
  mcpRows,
  type McpClient,
  type McpStatusMap,
} from "../../components/status-popover/mcp";

const shownStatus = new Set(["connected", "failed", "needs_auth", "disabled"]);

type McpRow = ReturnType<typeof mcpRows>[number];

export function DialogSelectMcp(): JSX.Element {
  const sync = useSync();
  const sdk = useSDK();
  const language = useLanguage();
  const map = () => sync.data.mcp as McpStatusMap | undefined;
  const mcp = createMcpToggle({
    client: (): McpClient => sdk.client,
    map,
    replace: (next) => sync.set("mcp", reconcile(next as never)),
  });
  // The rows live in a store reconciled by server name, so a refresh changes only the fields that
  // changed and each row keeps its node (and the switch its focus). The list is handed a new array
  // only when servers come, go or change places.
  const [rows, setRows] = createStore<McpRow[]>([]);
  createComputed(() => setRows(reconcile(mcpRows(map()), { key: "name" })));
  const items = createMemo(() => [...rows], [], {
    equals: (before, after) => before.length === after.length && before.every((row, index) => row === after[index]),
  });

  return (
    <Dialog
      title={language.t("dialog.mcp.title")}
      class="dialog-fill"
      description={language.t("dialog.mcp.description", { enabled: connectedCount(map()), total: rows.length })}
    >
      <div data-component="dialog-select-mcp" class="flex flex-col" style={{ "max-height": "60vh" }}>
        <List<McpRow>
          items={items()}
          key={(row) => row.name}
          filterKeys={["name", "status"]}
          search={{ placeholder: language.t("common.search.placeholder"), autofocus: true }}
          emptyMessage={language.t("dialog.mcp.empty")}
          onSelect={(row) => row && void mcp.toggle(row.name)}
        >
          {(row) => (
            <span data-slot="mcp-row" data-name={row.name} class="flex items-center gap-3 w-full min-w-0">
              <span class="flex flex-col min-w-0 flex-1 text-left">
                <span class="flex items-center gap-2 min-w-0">
                  <span class="truncate">{row.name}</span>
                  <Show when={shownStatus.has(row.status ?? "")}>
                    <span data-slot="mcp-status" class="text-xs text-[var(--text-weak)]">
                      {language.t(`mcp.status.${row.status}` as never)}
                    </span>
                  </Show>
                  <Show when={mcp.loading() === row.name}>
                    <span class="text-xs">{language.t("common.loading.ellipsis")}</span>
                  </Show>
                </span>
                <Show when={row.status === "failed" && row.error}>
                  <span data-slot="mcp-error" class="truncate text-xs text-[var(--text-weak)]">
                    {row.error}
                  </span>
                </Show>
              </span>
              <span onClick={(event) => event.stopPropagation()}>
                <Switch
                  checked={row.status === "connected"}
                  disabled={mcp.loading() === row.name}
                  onChange={() => void mcp.toggle(row.name)}
                  hideLabel
                >
                  {row.name}
                </Switch>
              </span>
            </span>
          )}
        </List>
      </div>
    </Dialog>
  );
}
