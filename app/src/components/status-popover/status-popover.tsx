// The header's "Status" button: known agent servers with their health, MCP servers with switches,
// language servers and plugins.
import { useNavigate } from "@solidjs/router";
import { Button } from "@velmor/ui/src/button";
import { Switch, Tabs, Tag } from "@velmor/ui/src/controls";
import { Icon } from "@velmor/ui/src/icon";
import { Popover, Tooltip } from "@velmor/ui/src/overlays";
import { showToast } from "@velmor/ui/src/toast";
import { createEffect, createMemo, createSignal, For, on, onCleanup, Show, type JSX } from "solid-js";
import { reconcile } from "solid-js/store";
import { useCommand } from "../../command/command";
import { usePlatform } from "../../context/platform";
import { useSDK } from "../../context/sdk/sdk";
import { normalizeServerUrl, serverDisplayName, useServer } from "../../context/server";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { createFernwickClient } from "../../sdk/client";
import {
  checkHealth,
  connectedCount,
  createMcpToggle,
  mcpRows,
  mcpTone,
  orderServers,
  overallTone,
  toneColour,
  type HealthClient,
  type HealthRecord,
  type McpClient,
  type McpStatusMap,
} from "./mcp";
import "./status-popover.css";

const refreshMs = 10_000;

function Dot(props: { colour?: string }): JSX.Element {
  return <span data-slot="status-dot" class="status-dot" style={{ background: props.colour ?? "transparent" }} />;
}

const messageOf = (error: unknown) =>
  (error as { data?: { message?: string } })?.data?.message ?? (error instanceof Error ? error.message : String(error ?? ""));

export function StatusPopover(): JSX.Element {
  const sync = useSync();
  const sdk = useSDK();
  const server = useServer();
  const platform = usePlatform();
  const command = useCommand();
  const navigate = useNavigate();
  const language = useLanguage();

  const [status, setStatus] = createSignal<Record<string, HealthRecord>>({});
  const [defaultUrl, setDefaultUrl] = createSignal<string | undefined>();
  const map = () => sync.data.mcp as McpStatusMap | undefined;
  const mcp = createMcpToggle({
    client: () => sdk.client as unknown as McpClient,
    map,
    replace: (next) => sync.set("mcp", reconcile(next as never)),
    onError: (error) => showToast({ variant: "error", title: language.t("common.requestFailed"), description: messageOf(error) }),
  });

  const servers = createMemo(() => {
    const active = server.url ?? "";
    return [active, ...server.list.filter((url) => url !== active)].filter(Boolean);
  });

  // The platform's fetch adds the local server's password only for that server's own origin.
  const healthOf = (url: string) =>
    checkHealth((signal) => createFernwickClient({ baseUrl: url, fetch: platform.fetch, signal }) as unknown as HealthClient);

  createEffect(
    on(servers, (list) => {
      let live = true;
      const refresh = () =>
        void Promise.all(list.map(async (url) => [url, await healthOf(url)] as const)).then((entries) => {
          if (live) setStatus(Object.fromEntries(entries));
        });
      refresh();
      const timer = setInterval(refresh, refreshMs);
      onCleanup(() => {
        live = false;
        clearInterval(timer);
      });
    }),
  );

  async function readDefault() {
    const value = await Promise.resolve(platform.getDefaultServerUrl?.()).catch(() => null);
    setDefaultUrl(value ? normalizeServerUrl(value) : undefined);
  }
  void readDefault();

  const ordered = () => orderServers(server.url ?? "", servers(), status());
  const tone = () => overallTone(server.healthy(), map());
  const lsp = () => (sync.data.lsp ?? []) as Array<{ id: string; name?: string; status: string }>;
  const plugins = () => ((sync.data.config as { plugin?: string[] } | undefined)?.plugin ?? []) as string[];
  const counted = (count: number, label: string) => (count > 0 ? `${count} ${label}` : label);

  const pluginsEmpty = () => {
    const text = language.t("dialog.plugins.empty");
    const at = text.indexOf("velmor.json");
    if (at < 0) return text;
    return (
      <>
        {text.slice(0, at)}
        <code>velmor.json</code>
        {text.slice(at + "velmor.json".length)}
      </>
    );
  };

  return (
    <Popover
      triggerAs={Button}
      triggerProps={{ variant: "ghost", class: "status-popover-trigger", "data-action": "status-popover", "aria-label": language.t("status.popover.trigger") }}
      trigger={
        <>
          <Dot colour={toneColour[tone()]} />
          <span>{language.t("status.popover.trigger")}</span>
        </>
      }
      placement="bottom-end"
      {...({ gutter: 6, shift: -136 } as object)}
      class="status-popover"
      onOpenChange={(open) => open && void readDefault()}
    >
      <Tabs defaultValue="servers" aria-label={language.t("status.popover.ariaLabel")} data-component="status-popover-tabs">
        <Tabs.List>
          <Tabs.Trigger value="servers">{counted(servers().length, language.t("status.popover.tab.servers"))}</Tabs.Trigger>
          <Tabs.Trigger value="mcp" data-tab="mcp">{counted(connectedCount(map()), language.t("status.popover.tab.mcp"))}</Tabs.Trigger>
          <Tabs.Trigger value="lsp">{counted(lsp().length, language.t("status.popover.tab.lsp"))}</Tabs.Trigger>
          <Tabs.Trigger value="plugins">{counted(plugins().length, language.t("status.popover.tab.plugins"))}</Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="servers" class="status-tab">
          <For each={ordered()}>
            {(url) => {
              const health = () => status()[url];
              const unhealthy = () => health()?.healthy === false;
              const colour = () => (health() === undefined ? toneColour.unknown : health()!.healthy ? toneColour.success : toneColour.critical);
              return (
                <Tooltip value={`${serverDisplayName(url)}${health()?.version ? ` ${health()!.version}` : ""}`} placement="top">
                  <button
                    type="button"
                    data-slot="status-server"
                    class="status-row"
                    aria-disabled={unhealthy() ? "true" : undefined}
                    data-unhealthy={unhealthy() ? "" : undefined}
                    onClick={() => {
                      if (unhealthy()) return;
                      server.setActive(url);
                      navigate("/");
                    }}
                  >
                    <Dot colour={colour()} />
                    <span class="truncate">{serverDisplayName(url)}</span>
                    <Show when={health()?.version}>
                      <span class="truncate status-weak">{health()!.version}</span>
                    </Show>
                    <Show when={defaultUrl() === url}>
                      <Tag>{language.t("common.default")}</Tag>
                    </Show>
                    <Show when={url === server.url}>
                      <Icon name="check-small" size="small" />
                    </Show>
                  </button>
                </Tooltip>
              );
            }}
          </For>
          <Button variant="secondary" class="status-manage" onClick={() => command.trigger("server.switch")}>
            {language.t("status.popover.action.manageServers")}
          </Button>
        </Tabs.Content>
        <Tabs.Content value="mcp" class="status-tab">
          <Show when={mcpRows(map()).length > 0} fallback={<div class="status-empty">{language.t("dialog.mcp.empty")}</div>}>
            <For each={mcpRows(map())}>
              {(row) => (
                <div
                  role="button"
                  tabIndex={0}
                  data-slot="status-mcp"
                  data-name={row.name}
                  data-status={row.status}
                  class="status-row"
                  aria-disabled={mcp.loading() === row.name ? "true" : undefined}
                  onClick={() => mcp.loading() !== row.name && void mcp.toggle(row.name)}
                >
                  <Dot colour={mcpTone(row.status)} />
                  <span class="truncate flex-1 text-left">{row.name}</span>
                  <span onClick={(event) => event.stopPropagation()}>
                    <Switch checked={row.status === "connected"} disabled={mcp.loading() === row.name} onChange={() => void mcp.toggle(row.name)} hideLabel>
                      {row.name}
                    </Switch>
                  </span>
                </div>
              )}
            </For>
          </Show>
        </Tabs.Content>
        <Tabs.Content value="lsp" class="status-tab">
          <Show when={lsp().length > 0} fallback={<div class="status-empty">{language.t("dialog.lsp.empty")}</div>}>
            <For each={lsp()}>
              {(entry) => (
                <div class="status-row">
                  <Dot colour={entry.status === "connected" ? toneColour.success : toneColour.critical} />
                  <span class="truncate">{entry.name || entry.id}</span>
                </div>
              )}
            </For>
          </Show>
        </Tabs.Content>
        <Tabs.Content value="plugins" class="status-tab">
          <Show when={plugins().length > 0} fallback={<div class="status-empty">{pluginsEmpty()}</div>}>
            <For each={plugins()}>
              {(name) => (
                <div class="status-row">
                  <Dot colour={toneColour.success} />
                  <span class="truncate">{name}</span>
                </div>
              )}
            </For>
          </Show>
        </Tabs.Content>
      </Tabs>
    </Popover>
  );
}
