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
import { createCutWatch } from "./truncation";
import "./status-popover.css";

const refreshMs = 10_000;

function Dot(props: { colour?: string }): JSX.Element {
  return <span data-slot="status-dot" class="status-dot" style={{ background: props.colour ?? "transparent" }} />;
}

const messageOf = (error: unknown) =>
  (error as { data?: { message?: string } })?.data?.message ??
  (error instanceof Error ? error.message : String(error ?? ""));

/** One known server; the full name and version show in a tooltip only when the row cuts them. */
function ServerRow(props: {
  url: string;
  health?: HealthRecord;
  isDefault: boolean;
  active: boolean;
  onChoose: () => void;
}): JSX.Element {
  const language = useLanguage();
  let name: HTMLElement | undefined;
  let version: HTMLElement | undefined;
  const cut = createCutWatch(() => [name, version]);
  const unhealthy = () => props.health?.healthy === false;
  const colour = () =>
    props.health === undefined ? toneColour.unknown : props.health.healthy ? toneColour.success : toneColour.critical;
  return (
    <Tooltip
      value={`${serverDisplayName(props.url)}${props.health?.version ? ` ${props.health.version}` : ""}`}
      placement="top"
      disabled={!cut()}
    >
      <button
        type="button"
        data-slot="status-server"
        data-url={props.url}
        data-cut={cut() ? "" : undefined}
        class="status-row"
        aria-disabled={unhealthy() ? "true" : undefined}
        data-unhealthy={unhealthy() ? "" : undefined}
        onClick={() => !unhealthy() && props.onChoose()}
      >
        <Dot colour={colour()} />
        <span ref={name} data-slot="status-server-name" class="truncate">
          {serverDisplayName(props.url)}
        </span>
        <span ref={version} data-slot="status-server-version" class="truncate status-weak">
          {props.health?.version ?? ""}
        </span>
        <Show when={props.isDefault}>
          <Tag>{language.t("common.default")}</Tag>
        </Show>
        <Show when={props.active}>
          <Icon name="check-small" size="small" />
        </Show>
      </button>
    </Tooltip>
  );
}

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
    client: (): McpClient => sdk.client,
    map,
    replace: (next) => sync.set("mcp", reconcile(next as never)),
    onError: (error) =>
      showToast({ variant: "error", title: language.t("common.requestFailed"), description: messageOf(error) }),
  });

  const servers = createMemo(() => {
    const active = server.url ?? "";
    return [active, ...server.list.filter((url) => url !== active)].filter(Boolean);
  });

  // The platform's fetch adds the local server's password only for that server's own origin.
  const healthOf = (url: string) =>
    checkHealth(
      (signal) => createFernwickClient({ baseUrl: url, fetch: platform.fetch, signal }) satisfies HealthClient,
    );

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

  // Rows are keyed by name, so a status refresh updates them in place and the focused row stays.
  const mcpNames = createMemo(() => mcpRows(map()).map((row) => row.name), [], {
    equals: (a, b) => a.length === b.length && a.every((name, index) => name === b[index]),
  });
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
      triggerProps={{
        variant: "ghost",
        class: "status-popover-trigger",
        "data-action": "status-popover",
        "aria-label": language.t("status.popover.trigger"),
      }}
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
      <div data-component="status-popover-tabs">
        <Tabs defaultValue="servers" aria-label={language.t("status.popover.ariaLabel")}>
          <Tabs.List>
            <Tabs.Trigger value="servers">
              {counted(servers().length, language.t("status.popover.tab.servers"))}
            </Tabs.Trigger>
            <Tabs.Trigger value="mcp" data-tab="mcp">
              {counted(connectedCount(map()), language.t("status.popover.tab.mcp"))}
            </Tabs.Trigger>
            <Tabs.Trigger value="lsp">{counted(lsp().length, language.t("status.popover.tab.lsp"))}</Tabs.Trigger>
            <Tabs.Trigger value="plugins">
              {counted(plugins().length, language.t("status.popover.tab.plugins"))}
            </Tabs.Trigger>
          </Tabs.List>
          <Tabs.Content value="servers" class="status-tab">
            <For each={ordered()}>
              {(url) => (
                <ServerRow
                  url={url}
                  health={status()[url]}
                  isDefault={defaultUrl() === url}
                  active={url === server.url}
                  onChoose={() => {
                    server.setActive(url);
                    navigate("/");
                  }}
                />
              )}
            </For>
            <Button variant="secondary" class="status-manage" onClick={() => command.trigger("server.switch")}>
              {language.t("status.popover.action.manageServers")}
            </Button>
          </Tabs.Content>
          <Tabs.Content value="mcp" class="status-tab">
            <Show
              when={mcpNames().length > 0}
              fallback={<div class="status-empty">{language.t("dialog.mcp.empty")}</div>}
            >
              <For each={mcpNames()}>
                {(name) => {
                  const state = () => map()?.[name]?.status;
                  return (
                    <div
                      role="button"
                      tabIndex={0}
                      data-slot="status-mcp"
                      data-name={name}
                      data-status={state()}
                      class="status-row"
                      aria-disabled={mcp.loading() === name ? "true" : undefined}
                      onClick={() => mcp.loading() !== name && void mcp.toggle(name)}
                    >
                      <Dot colour={mcpTone(state())} />
                      <span class="truncate flex-1 text-start">{name}</span>
                      <span onClick={(event) => event.stopPropagation()}>
                        <Switch
                          checked={state() === "connected"}
                          disabled={mcp.loading() === name}
                          onChange={() => void mcp.toggle(name)}
                          hideLabel
                        >
                          {name}
                        </Switch>
                      </span>
                    </div>
                  );
                }}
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
      </div>
    </Popover>
  );
}
