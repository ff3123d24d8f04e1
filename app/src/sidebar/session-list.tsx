import { A, useNavigate } from "@solidjs/router";
import { Button, IconButton } from "@velmor/ui/src/button";
import { useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { DropdownMenu, HoverCard, Tooltip } from "@velmor/ui/src/overlays";
import { DiffChanges, Spinner } from "@velmor/ui/src/indicators";
import { MessageNav } from "@velmor/ui/src/motion/message-nav";
import { createMemo, createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { useLayout } from "../context/layout/layout";
import type { DirectoryState } from "../context/global-sync/types";
import { useLanguage } from "../i18n";
import { usePage } from "../layout/page-context";
import { visibleSessions } from "../layout/page-rules";
import { base64Encode } from "../sdk/encode";
import { DialogDeleteSession, showLoaded } from "../components/lazy-dialogs";
import { InlineEditor } from "./inline-editor";
import type { SessionRef } from "./session-ops";
import { previewMessages, replaceHash, selectPreviewMessage, sessionAgentColor } from "./session-preview";

export function SessionSkeleton(props: { count?: number }) {
  return (
    <div data-component="session-skeleton" class="flex flex-col gap-1 px-2">
      <For each={Array.from({ length: props.count ?? 4 })}>
        {() => <div class="h-7 animate-pulse rounded-md bg-surface-raised-base" />}
      </For>
    </div>
  );
}

type Status = "working" | "permission" | "error" | "unseen" | undefined;

type SessionRow = SessionRef & { time: { created: number }; summary?: { additions: number; deletions: number } };

/** The user messages of a session in a card beside its row, to jump straight to one of them. */
function SessionPreview(props: { session: SessionRow; slug: string; store: DirectoryState; trigger: JSX.Element }) {
  const page = usePage();
  const language = useLanguage();
  const navigate = useNavigate();
  const messages = createMemo(() => {
    const list = props.store.message[props.session.id];
    return list && previewMessages(list, props.store.part);
  });
  return (
    <HoverCard
      trigger={props.trigger}
      mount={page.navElement()}
      openDelay={1000}
      closeDelay={0}
      placement="right-start"
      gutter={16}
      shift={-2}
      open={page.hoverSession() === props.session.id}
      onOpenChange={(open) => page.setHoverSession(open ? props.session.id : undefined)}
      class="session-preview"
    >
      <Show
        when={messages()}
        fallback={<div class="px-3 py-2 text-13-regular text-text-weak">{language.t("session.messages.loading")}</div>}
      >
        {(list) => (
          <div data-component="session-preview" class="max-h-72 w-60 overflow-y-auto">
            <MessageNav
              messages={list()}
              size="normal"
              getLabel={(message) => message.label}
              onMessageSelect={(message) =>
                selectPreviewMessage(
                  {
                    sessionId: props.session.id,
                    messageId: message.id,
                    href: `/${props.slug}/session/${props.session.id}`,
                  },
                  page.sessionId(),
                  { storage: sessionStorage, replaceHash, navigate },
                )
              }
            />
          </div>
        )}
      </Show>
    </HoverCard>
  );
}

export function SessionItem(props: {
  session: SessionRow;
  slug: string;
  mobile?: boolean;
  children: Record<string, string[]>;
  store: DirectoryState;
}) {
  const page = usePage();
  const layout = useLayout();
  const dialog = useDialog();
  const language = useLanguage();
  const [menuOpen, setMenuOpen] = createSignal(false);
  let pendingRename = false;
  let hoverTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(hoverTimer));

  const status = createMemo<Status>(() => {
    const id = props.session.id;
    const children =
      props.children[id] ?? props.store.session.filter((item) => item.parentID === id).map((item) => item.id);
    const permission = [id, ...children].some((key) => (props.store.permission[key]?.length ?? 0) > 0);
    const type = props.store.session_status[id]?.type;
    if ((type === "busy" || type === "retry") && !permission) return "working";
    if (permission) return "permission";
    const unseen = page.unseen(id);
    if (unseen.some((item) => item.type === "error")) return "error";
    if (unseen.length > 0) return "unseen";
    return undefined;
  });

  // The spinner and the unseen dot take the colour of the agent the user last wrote to.
  const statusColor = createMemo(
    () => sessionAgentColor(props.store.message[props.session.id], props.store.agent) ?? "var(--icon-interactive-base)",
  );

  const rename = (title: string) => void page.renameSession(props.session, title);
  const link = () => (
    <A
      href={`/${props.slug}/session/${props.session.id}`}
      data-slot="session-link"
      class="flex min-w-0 flex-1 items-center gap-1 px-2 py-1.5"
      end
      onClick={() => page.setHoverSession(undefined)}
      onMouseEnter={() => (hoverTimer = setTimeout(() => page.prefetchSession(props.session), 200))}
      onMouseLeave={() => clearTimeout(hoverTimer)}
      onFocus={() => page.prefetchSession(props.session, "high")}
    >
      <span
        data-slot="status"
        data-status={status()}
        class="flex size-5 shrink-0 items-center justify-center"
        style={{ color: statusColor() }}
      >
        <Show when={status() === "working"}>
          <Spinner class="size-3" />
        </Show>
        <Show when={status() && status() !== "working"}>
          <span
            class="size-1.5 rounded-full"
            style={{
              background:
                status() === "permission"
                  ? "var(--icon-warning-base)"
                  : status() === "error"
                    ? "var(--icon-critical-base)"
                    : "currentColor",
            }}
          />
        </Show>
      </span>
      <InlineEditor
        id={`session:${props.session.id}`}
        value={props.session.title ?? ""}
        onSave={rename}
        stopPropagation
        class="min-w-0 flex-1 truncate text-13-regular"
      />
    </A>
  );

  return (
    <div
      data-component="session-item"
      data-session-id={props.session.id}
      data-menu-open={menuOpen() ? "" : undefined}
      class="group relative flex items-center rounded-md hover:bg-surface-raised-base-hover"
    >
      <Show
        when={!props.mobile && layout.sidebar.opened()}
        fallback={
          <Tooltip
            value={props.session.title}
            placement={props.mobile ? "bottom" : "right"}
            gutter={10}
            class="min-w-0 flex-1"
          >
            {link()}
          </Tooltip>
        }
      >
        <div class="min-w-0 flex-1">
          <SessionPreview session={props.session} slug={props.slug} store={props.store} trigger={link()} />
        </div>
      </Show>
      <Show when={props.session.summary}>
        {(summary) => <DiffChanges changes={summary()} class="session-changes shrink-0 pe-2 text-12-regular" />}
      </Show>
      <div data-slot="session-actions" data-open={menuOpen() ? "" : undefined} class="absolute end-1">
        <DropdownMenu open={menuOpen()} onOpenChange={setMenuOpen} modal>
          <Tooltip value={language.t("common.moreOptions")} placement="top">
            <DropdownMenu.Trigger
              as={IconButton}
              icon="dot-grid"
              variant="ghost"
              class="size-6"
              aria-label={language.t("common.moreOptions")}
              data-action="session-menu"
            />
          </Tooltip>
          <DropdownMenu.Portal mount={props.mobile ? undefined : page.navElement()}>
            <DropdownMenu.Content
              onCloseAutoFocus={(event: Event) => {
                if (!pendingRename) return;
                event.preventDefault();
                pendingRename = false;
                page.openEditor(`session:${props.session.id}`, props.session.title ?? "");
              }}
            >
              <DropdownMenu.Item data-action="session-rename" onSelect={() => (pendingRename = true)}>
                <DropdownMenu.ItemLabel>{language.t("common.rename")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
              <DropdownMenu.Item data-action="session-archive" onSelect={() => void page.archiveSession(props.session)}>
                <DropdownMenu.ItemLabel>{language.t("common.archive")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
              <DropdownMenu.Separator />
              <DropdownMenu.Item
                data-action="session-delete"
                onSelect={() =>
                  void showLoaded(dialog, DialogDeleteSession, () => (
                    <DialogDeleteSession session={props.session} deleteSession={page.deleteSession} />
                  ))
                }
              >
                <DropdownMenu.ItemLabel>{language.t("common.delete")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu>
      </div>
    </div>
  );
}

/** The sessions of one workspace folder, with placeholders while loading and "Load more". */
export function SessionList(props: { directory: string; mobile?: boolean; expanded?: boolean }) {
  const globalSync = useGlobalSync();
  const language = useLanguage();
  const store = createMemo(() => globalSync.child(props.directory)[0]);
  const rows = createMemo(() =>
    visibleSessions(store().session, store().path.directory || props.directory, Date.now()),
  );
  const children = createMemo(() => {
    const map: Record<string, string[]> = {};
    for (const session of store().session) if (session.parentID) (map[session.parentID] ??= []).push(session.id);
    return map;
  });
  let loadedOnce = false;
  const loaded = () => (loadedOnce ||= store().status === "complete");
  const slug = () => base64Encode(props.directory);

  return (
    <div data-component="session-list" data-directory={props.directory} class="flex flex-col gap-0.5">
      <Show when={!loaded() && rows().length === 0 && props.expanded !== false}>
        <SessionSkeleton />
      </Show>
      <For each={rows()}>
        {(session) => (
          <SessionItem session={session} slug={slug()} mobile={props.mobile} children={children()} store={store()} />
        )}
      </For>
      <Show when={store().sessionTotal > rows().length}>
        <Button
          variant="ghost"
          onClick={(event) => {
            const [, setStore] = globalSync.child(props.directory);
            setStore("limit", (limit) => limit + 5);
            void globalSync.project.loadSessions(props.directory);
            (event.currentTarget as HTMLElement).blur();
          }}
        >
          {language.t("common.loadMore")}
        </Button>
      </Show>
    </div>
  );
}

export function NewSessionItem(props: { slug: string; mobile?: boolean }) {
  const page = usePage();
  const language = useLanguage();
  const layout = useLayout();
  return (
    <Tooltip
      value={language.t("command.session.new")}
      placement={props.mobile ? "bottom" : "right"}
      inactive={!props.mobile && layout.sidebar.opened()}
    >
      <A
        href={`/${props.slug}/session`}
        end
        data-component="new-session-item"
        class="flex items-center gap-1 rounded-md px-2 py-1.5 text-13-regular hover:bg-surface-raised-base-hover"
        activeClass="bg-surface-raised-base-active"
        onClick={() => page.setHoverSession(undefined)}
      >
        <Icon name="plus-small" size="small" />
        {language.t("command.session.new")}
      </A>
    </Tooltip>
  );
}
