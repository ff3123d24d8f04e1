// The known agent servers with their health and version: add, edit, delete, switch, and mark the
// default server that the shell connects to at its next start.
import { useNavigate } from "@solidjs/router";
import { Button, IconButton } from "@velmor/ui/src/button";
import { Tag } from "@velmor/ui/src/controls";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { List } from "@velmor/ui/src/list";
import { DropdownMenu, Tooltip } from "@velmor/ui/src/overlays";
import { showToast } from "@velmor/ui/src/toast";
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, Show } from "solid-js";
import { createStore } from "solid-js/store";
import { usePlatform } from "../context/platform";
import { useServer } from "../context/server/server";
import { normalizeServerUrl, serverDisplayName } from "../context/server/server-url";
import { useLanguage } from "../i18n";
import { errorMessage } from "../utils/failure";
import {
  checkHealth,
  healthRefreshMs,
  looksComplete,
  orderServers,
  serverItems,
  type ServerStatus,
} from "./dialog-select-server-rules";

type Dot = "healthy" | "unhealthy" | "unknown";

const dotOf = (status: ServerStatus | undefined): Dot =>
  !status ? "unknown" : status.healthy ? "healthy" : "unhealthy";

function StatusDot(props: { status: Dot }) {
  return (
    <span
      data-slot="status-dot"
      data-status={props.status}
      class="inline-block size-2 shrink-0 rounded-full"
      style={{
        background:
          props.status === "healthy"
            ? "var(--icon-success-base, #12c905)"
            : props.status === "unhealthy"
              ? "var(--icon-critical-base, #fc533a)"
              : "var(--border-weak-base, #ccc)",
      }}
    />
  );
}

interface RowEditor {
  text: string;
  error?: string;
  busy: boolean;
  preview?: ServerStatus;
}

export function DialogSelectServer() {
  const dialog = useDialog();
  const server = useServer();
  const platform = usePlatform();
  const language = useLanguage();
  const navigate = useNavigate();

  const [status, setStatus] = createStore<Record<string, ServerStatus | undefined>>({});
  const [adding, setAdding] = createStore<RowEditor & { shown: boolean }>({ text: "", busy: false, shown: false });
  const [editing, setEditing] = createStore<RowEditor & { url?: string }>({ text: "", busy: false });
  const [defaultUrl, setDefaultUrl] = createSignal<string>();
  const defaultsOffered = !!platform.getDefaultServerUrl && !!platform.setDefaultServerUrl;
  let open = true;
  onCleanup(() => (open = false));

  const items = createMemo(() => serverItems(server.url, server.list, server.defaultUrl));
  const current = () => items().find((url) => url === server.url) ?? items()[0];
  const ordered = createMemo(() => orderServers(items(), current(), status));

  // Every item is checked at once; the answers replace the whole table together.
  let round = 0;
  async function refresh() {
    const urls = items();
    const mine = ++round;
    const results = await Promise.all(urls.map((url) => checkHealth(url, platform.fetch)));
    if (!open || mine !== round) return;
    const next: Record<string, ServerStatus | undefined> = {};
    urls.forEach((url, index) => (next[url] = results[index]));
    for (const key of Object.keys(status)) if (!(key in next)) next[key] = undefined;
    setStatus(next);
  }
  createEffect(on(items, () => void refresh()));
  onMount(() => {
    const timer = setInterval(() => void refresh(), healthRefreshMs);
    onCleanup(() => clearInterval(timer));
  });

  onMount(async () => {
    if (!defaultsOffered) return;
    try {
      setDefaultUrl(normalizeServerUrl(await platform.getDefaultServerUrl!()) ?? undefined);
    } catch (error) {
      failed(error);
      setDefaultUrl(undefined);
    }
  });

  function failed(error: unknown) {
    showToast({ variant: "error", title: language.t("common.requestFailed"), description: errorMessage(error) });
  }

  async function setDefault(url: string | null) {
    try {
      await platform.setDefaultServerUrl!(url);
      setDefaultUrl(url ?? undefined);
    } catch (error) {
      failed(error);
    }
  }

  function select(url: string | undefined) {
    if (!url || status[url]?.healthy === false) return;
    dialog.close();
    server.setActive(url);
    navigate("/");
  }

  // A preview follows the typing; previews are not cancelled, so the last answer sets the dot.
  async function preview(text: string, write: (status: ServerStatus) => void) {
    if (!looksComplete(text)) return;
    const url = normalizeServerUrl(text);
    if (!url) return;
    const result = await checkHealth(url, platform.fetch);
    if (open) write(result);
  }

  // ---- adding

  function showAddRow() {
    setAdding({ shown: true, text: "", error: undefined, preview: undefined, busy: false });
  }

  async function add() {
    if (adding.busy) return;
    const url = normalizeServerUrl(adding.text);
    if (!url) return setAdding({ shown: false, text: "" });
    setAdding("busy", true);
    const result = await checkHealth(url, platform.fetch);
    if (!open) return;
    setAdding("busy", false);
    if (!result.healthy) return setAdding("error", language.t("dialog.server.add.error"));
    setAdding({ shown: false, text: "" });
    dialog.close();
    server.add(url);
    navigate("/");
  }

  // ---- editing

  function startEdit(url: string) {
    setEditing({ url, text: url, error: undefined, busy: false, preview: status[url] });
  }

  function cancelEdit() {
    setEditing({ url: undefined, text: "", error: undefined, busy: false, preview: undefined });
  }

  async function saveEdit() {
    if (editing.busy || !editing.url) return;
    const old = editing.url;
    const url = normalizeServerUrl(editing.text);
    if (!url || url === old) return cancelEdit();
    setEditing("busy", true);
    const result = await checkHealth(url, platform.fetch);
    if (!open) return;
    setEditing("busy", false);
    if (!result.healthy) return setEditing("error", language.t("dialog.server.add.error"));
    const active = server.url === old ? url : server.url;
    server.add(url);
    server.setActive(active);
    server.remove(old);
    cancelEdit();
  }

  const editField = (
    editor: RowEditor,
    setText: (text: string) => void,
    onEnter: () => void,
    onLeave: () => void,
    onEscape?: () => void,
  ) => (
    <div class="flex min-w-0 flex-1 flex-col gap-1">
      <div class="flex items-center gap-2">
        <StatusDot status={dotOf(editor.preview)} />
        <input
          data-slot="server-input"
          type="text"
          class="min-w-0 flex-1 rounded border border-border-weak-base bg-transparent px-2 py-1 text-14-regular"
          placeholder={language.t("dialog.server.add.placeholder")}
          value={editor.text}
          autofocus
          ref={(element) => queueMicrotask(() => element.focus())}
          onInput={(event) => setText(event.currentTarget.value)}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === "Enter" && !event.isComposing) onEnter();
            if (event.key === "Escape" && onEscape) {
              event.preventDefault();
              onEscape();
            }
          }}
          onBlur={onLeave}
        />
      </div>
      <Show when={editor.error}>
        <span data-slot="server-error" class="text-12-regular" style={{ color: "var(--text-critical-base, #dc2626)" }}>
          {editor.error}
        </span>
      </Show>
    </div>
  );

  const Row = (props: { url: string }) => {
    const [cut, setCut] = createSignal(false);
    let label: HTMLDivElement | undefined;
    const measure = () => label && setCut(label.scrollWidth > label.clientWidth);
    onMount(() => {
      measure();
      window.addEventListener("resize", measure);
      onCleanup(() => window.removeEventListener("resize", measure));
    });
    const known = () => status[props.url];
    const isDefault = () => defaultUrl() === props.url;
    return (
      <Show
        when={editing.url !== props.url}
        fallback={editField(
          editing,
          (text) => {
            if (editing.busy) return;
            setEditing({ text, error: undefined, preview: undefined });
            void preview(text, (result) => editing.url === props.url && setEditing("preview", result));
          },
          () => void saveEdit(),
          () => void saveEdit(),
          cancelEdit,
        )}
      >
        <div
          data-slot="server-row"
          data-url={props.url}
          data-status={dotOf(known())}
          class="flex min-w-0 flex-1 items-center gap-2"
          classList={{ "opacity-50": known()?.healthy === false }}
        >
          <StatusDot status={dotOf(known())} />
          <Tooltip
            value={`${serverDisplayName(props.url)}${known()?.version ? ` ${known()!.version}` : ""}`}
            placement="top"
            inactive={!cut()}
            class="min-w-0 flex-1"
          >
            <div ref={label} class="flex min-w-0 items-baseline gap-2 truncate">
              <span data-slot="server-name" class="truncate">
                {serverDisplayName(props.url)}
              </span>
              <Show when={known()?.version}>
                <span data-slot="server-version" class="text-12-regular text-text-weak">
                  {known()!.version}
                </span>
              </Show>
            </div>
          </Tooltip>
          <Show when={isDefault()}>
            <Tag>{language.t("dialog.server.status.default")}</Tag>
          </Show>
          <Show when={props.url === current()}>
            <span data-slot="server-current" class="text-12-regular text-text-weak">
              {language.t("dialog.server.current")}
            </span>
          </Show>
          <div onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}>
            <DropdownMenu>
              <DropdownMenu.Trigger
                as={IconButton}
                icon="dot-grid"
                variant="ghost"
                class="size-6"
                aria-label={language.t("common.moreOptions")}
                data-action="server-menu"
              />
              <DropdownMenu.Portal>
                <DropdownMenu.Content data-server-menu={props.url}>
                  <DropdownMenu.Item data-action="server-edit" onSelect={() => startEdit(props.url)}>
                    <DropdownMenu.ItemLabel>{language.t("dialog.server.menu.edit")}</DropdownMenu.ItemLabel>
                  </DropdownMenu.Item>
                  <Show when={defaultsOffered && !isDefault()}>
                    <DropdownMenu.Item data-action="server-default" onSelect={() => void setDefault(props.url)}>
                      <DropdownMenu.ItemLabel>{language.t("dialog.server.menu.default")}</DropdownMenu.ItemLabel>
                    </DropdownMenu.Item>
                  </Show>
                  <Show when={defaultsOffered && isDefault()}>
                    <DropdownMenu.Item data-action="server-default-remove" onSelect={() => void setDefault(null)}>
                      <DropdownMenu.ItemLabel>{language.t("dialog.server.menu.defaultRemove")}</DropdownMenu.ItemLabel>
                    </DropdownMenu.Item>
                  </Show>
                  {/* The server the app started with is not in the list, so there is nothing to delete. */}
                  <Show when={props.url !== server.defaultUrl}>
                    <DropdownMenu.Separator />
                    <DropdownMenu.Item data-action="server-delete" onSelect={() => server.remove(props.url)}>
                      <DropdownMenu.ItemLabel style={{ color: "var(--text-critical-base, #dc2626)" }}>
                        {language.t("dialog.server.menu.delete")}
                      </DropdownMenu.ItemLabel>
                    </DropdownMenu.Item>
                  </Show>
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu>
          </div>
        </div>
      </Show>
    );
  };

  let scroller: HTMLElement | undefined;

  return (
    <Dialog title={language.t("dialog.server.title")}>
      <div
        data-component="dialog-select-server"
        class="flex min-h-0 flex-col gap-2 [&_[data-slot=list-scroll]]:max-h-[300px]"
        ref={(element) => (scroller = element)}
      >
        <List<string>
          items={ordered()}
          key={(url) => url}
          search={{ placeholder: language.t("dialog.server.search.placeholder"), autofocus: false }}
          emptyMessage={language.t("dialog.server.empty")}
          noInitialSelection
          divider
          onFilter={() => !adding.busy && adding.shown && setAdding({ shown: false, text: "" })}
          onSelect={(url) => editing.url !== url && select(url)}
          add={
            adding.shown
              ? {
                  render: () =>
                    editField(
                      adding,
                      (text) => {
                        if (adding.busy) return;
                        setAdding({ text, error: undefined, preview: undefined });
                        void preview(text, (result) => adding.shown && setAdding("preview", result));
                      },
                      () => void add(),
                      () => (adding.text.trim() ? void add() : setAdding({ shown: false, text: "" })),
                    ),
                }
              : undefined
          }
        >
          {(url) => <Row url={url} />}
        </List>
        <Button
          variant="secondary"
          icon="plus-small"
          data-action="server-add"
          class="self-start"
          onClick={() => {
            showAddRow();
            requestAnimationFrame(() => scroller?.querySelector('[data-slot="list-scroll"]')?.scrollTo?.({ top: 1e9 }));
          }}
        >
          {adding.busy ? language.t("dialog.server.add.checking") : language.t("dialog.server.add.button")}
        </Button>
      </div>
    </Dialog>
  );
}
