import {
  closestCenter,
  createSortable,
  DragDropProvider,
  DragDropSensors,
  DragOverlay,
  SortableProvider,
  maybeTransformStyle,
  type DragEvent,
} from "@thisbeyond/solid-dnd";
import { Button, IconButton } from "@velmor/ui/src/button";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { Spinner } from "@velmor/ui/src/indicators";
import { DropdownMenu } from "@velmor/ui/src/overlays";
import { createMemo, createResource, createSignal, For, Show, type JSX } from "solid-js";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import type { LocalProject } from "../context/layout/layout";
import { useLanguage } from "../i18n";
import { usePage } from "../layout/page-context";
import { base64Encode } from "../sdk/encode";
import { InlineEditor } from "../sidebar/inline-editor";
import { lastSegment } from "../sidebar/project-icon";
import { NewSessionItem, SessionList } from "../sidebar/session-list";
import { createWorkspaceOps, type WorkspaceOps } from "./workspace-ops";
import { ConstrainDragXAxis, getDraggableId } from "./drag";
import { orderAfterDrag, workspaceLabel } from "./workspace-rules";

function useWorkspaceStatus(directory: string) {
  const globalSDK = useGlobalSDK();
  const [status] = createResource(async () => {
    const result = await globalSDK.client.file.status({ directory });
    return ((result.data ?? []) as unknown[]).length > 0 ? "dirty" : "clean";
  });
  return () => (status.error ? "error" : status.loading ? "loading" : (status() ?? "loading"));
}

function StatusLine(props: { status: string }) {
  const language = useLanguage();
  const text = () =>
    props.status === "loading"
      ? language.t("workspace.status.checking")
      : props.status === "error"
        ? language.t("workspace.status.error")
        : props.status === "dirty"
          ? language.t("workspace.status.dirty")
          : language.t("workspace.status.clean");
  return <>{text()}</>;
}

// The confirmation shared by delete and reset: the folder's status, a cancel button, and the
// action, which stays disabled until the status is known.
function WorkspaceConfirmDialog(props: {
  component: string;
  action: "delete" | "reset";
  directory: string;
  status: string;
  details?: JSX.Element;
  onConfirm: () => void;
}) {
  const dialog = useDialog();
  const language = useLanguage();
  return (
    <Dialog title={language.t(`workspace.${props.action}.title`)} fit>
      <div data-component={props.component} class="flex flex-col gap-3 px-5 pb-5">
        <p class="text-14-regular">
          {language.t(`workspace.${props.action}.confirm`, { name: lastSegment(props.directory) })}
        </p>
        <p class="text-12-regular text-text-weak">
          <StatusLine status={props.status} />
          {props.details}
        </p>
        <div class="flex justify-end gap-2">
          <Button size="large" variant="ghost" onClick={() => dialog.close()}>
            {language.t("common.cancel")}
          </Button>
          <Button
            size="large"
            variant="primary"
            disabled={props.status === "loading"}
            onClick={() => {
              dialog.close();
              props.onConfirm();
            }}
          >
            {language.t(`workspace.${props.action}.button`)}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

export function DialogDeleteWorkspace(props: {
  root: string;
  directory: string;
  deleteWorkspace: WorkspaceOps["deleteWorkspace"];
}) {
  const status = useWorkspaceStatus(props.directory);
  return (
    <WorkspaceConfirmDialog
      component="dialog-delete-workspace"
      action="delete"
      directory={props.directory}
      status={status()}
      onConfirm={() => void props.deleteWorkspace(props.root, props.directory)}
    />
  );
}

export function DialogResetWorkspace(props: {
  root: string;
  directory: string;
  resetWorkspace: WorkspaceOps["resetWorkspace"];
}) {
  const language = useLanguage();
  const globalSDK = useGlobalSDK();
  const status = useWorkspaceStatus(props.directory);
  const [count] = createResource(
    () => (status() === "loading" || status() === "error" ? undefined : status()),
    async () => {
      const result = await globalSDK.client.session.list({ directory: props.directory }).catch(() => undefined);
      return ((result?.data ?? []) as Array<{ time?: { archived?: number } }>).filter(
        (session) => !session.time?.archived,
      ).length;
    },
  );
  const archived = () => {
    const n = count() ?? 0;
    if (n === 0) return language.t("workspace.reset.archived.none");
    if (n === 1) return language.t("workspace.reset.archived.one");
    return language.t("workspace.reset.archived.many", { count: n });
  };
  return (
    <WorkspaceConfirmDialog
      component="dialog-reset-workspace"
      action="reset"
      directory={props.directory}
      status={status()}
      details={
        <>
          {" "}
          {archived()} {language.t("workspace.reset.note")}
        </>
      }
      onConfirm={() => void props.resetWorkspace(props.root, props.directory)}
    />
  );
}

function WorkspaceSection(props: { directory: string; project: LocalProject; mobile?: boolean; ops: WorkspaceOps }) {
  const page = usePage();
  const globalSync = useGlobalSync();
  const language = useLanguage();
  const dialog = useDialog();
  const [menuOpen, setMenuOpen] = createSignal(false);
  let pendingRename = false;
  const root = () => props.directory === props.project.worktree;
  const expanded = () => page.isExpanded(props.project, props.directory);
  const store = createMemo(
    () => globalSync.child(props.directory, { bootstrap: expanded() || page.directory() === props.directory })[0],
  );
  const branch = () => store().vcs?.branch;
  const label = () => workspaceLabel(page.page, props.directory, branch(), props.project.id);
  const busy = () => page.isBusy(props.directory);
  const editorId = () => `workspace:${props.directory}`;
  const slug = () => base64Encode(props.directory);

  function setExpanded(open: boolean) {
    page.setPage("workspaceExpanded", props.directory, open);
    if (!open && page.editor().active === editorId()) page.closeEditor();
  }

  const sortable = createSortable(props.directory);
  const lead = () => (
    <>
      <Show when={busy()} fallback={<Icon name="branch" size="small" />}>
        <Spinner class="size-3" />
      </Show>
      <span class="text-text-weak">
        {root() ? language.t("workspace.type.local") : language.t("workspace.type.sandbox")} :
      </span>
    </>
  );

  return (
    <section
      ref={sortable.ref}
      data-component="workspace-section"
      data-workspace={slug()}
      class="flex flex-col"
      style={maybeTransformStyle(sortable.transform)}
      classList={{ "opacity-50 pointer-events-none": busy(), "opacity-30": sortable.isActiveDraggable }}
    >
      <div class="group flex items-center gap-1 rounded-md px-1 hover:bg-surface-raised-base-hover">
        <Show
          when={page.editor().active === editorId()}
          fallback={
            <button
              type="button"
              {...sortable.dragActivators}
              data-action="workspace-toggle"
              data-workspace={slug()}
              class="flex min-w-0 flex-1 items-center gap-1 py-1 text-start text-12-medium"
              onClick={() => setExpanded(!expanded())}
            >
              {lead()}
              <Show when={!root()} fallback={<span class="truncate">{branch() || lastSegment(props.directory)}</span>}>
                <span data-slot="inline-editor-text" dir="auto" class="min-w-0 flex-1 truncate">
                  {label()}
                </span>
              </Show>
              <Icon
                name={expanded() ? "chevron-down" : "chevron-right"}
                size="small"
                class="hidden group-hover:block group-has-[:focus-visible]:block"
              />
            </button>
          }
        >
          {/* The name's field stands outside the drag handle: selecting its text must not start a drag. */}
          <div
            data-slot="workspace-rename"
            data-workspace={slug()}
            class="flex min-w-0 flex-1 items-center gap-1 py-1 text-12-medium"
          >
            {lead()}
            <InlineEditor
              id={editorId()}
              value={label()}
              openOnDblClick={false}
              stopPropagation
              class="min-w-0 flex-1 truncate"
              onSave={(value) =>
                value.trim() && props.ops.renameWorkspace(props.directory, value.trim(), props.project.id, branch())
              }
            />
          </div>
        </Show>
        <DropdownMenu open={menuOpen()} onOpenChange={setMenuOpen}>
          <DropdownMenu.Trigger
            as={IconButton}
            icon="dot-grid"
            variant="ghost"
            class="size-6"
            aria-label={language.t("common.moreOptions")}
            data-action="workspace-menu"
            data-workspace={slug()}
          />
          <DropdownMenu.Portal mount={props.mobile ? undefined : page.navElement()}>
            <DropdownMenu.Content
              onCloseAutoFocus={(event: Event) => {
                if (!pendingRename) return;
                event.preventDefault();
                pendingRename = false;
                page.openEditor(editorId(), label());
              }}
            >
              <DropdownMenu.Item disabled={root()} onSelect={() => (pendingRename = true)}>
                <DropdownMenu.ItemLabel>{language.t("common.rename")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
              <DropdownMenu.Item
                disabled={root() || busy()}
                onSelect={() =>
                  dialog.show(() => (
                    <DialogResetWorkspace
                      root={props.project.worktree}
                      directory={props.directory}
                      resetWorkspace={props.ops.resetWorkspace}
                    />
                  ))
                }
              >
                <DropdownMenu.ItemLabel>{language.t("common.reset")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
              <DropdownMenu.Item
                disabled={root() || busy()}
                onSelect={() =>
                  dialog.show(() => (
                    <DialogDeleteWorkspace
                      root={props.project.worktree}
                      directory={props.directory}
                      deleteWorkspace={props.ops.deleteWorkspace}
                    />
                  ))
                }
              >
                <DropdownMenu.ItemLabel>{language.t("common.delete")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu>
      </div>
      <Show when={expanded()}>
        <div class="flex flex-col ps-2">
          <NewSessionItem slug={slug()} mobile={props.mobile} />
          <SessionList directory={props.directory} mobile={props.mobile} expanded={expanded()} />
        </div>
      </Show>
    </section>
  );
}

/** One collapsible section per workspace of the project, in the stored order. */
function WorkspaceDragOverlay() {
  const page = usePage();
  const globalSync = useGlobalSync();
  const language = useLanguage();
  return (
    <Show when={page.page.activeWorkspace ? page.currentProject() : undefined}>
      {(project) => {
        const directory = page.page.activeWorkspace!;
        const branch = () => globalSync.child(directory, { bootstrap: false })[0].vcs?.branch;
        return (
          <div
            data-component="workspace-drag-overlay"
            class="rounded-md bg-background-base px-2 py-1 text-12-medium shadow-md"
          >
            {directory === project().worktree
              ? language.t("workspace.type.local")
              : language.t("workspace.type.sandbox")}{" "}
            : {workspaceLabel(page.page, directory, branch(), project().id)}
          </div>
        );
      }}
    </Show>
  );
}

/** One collapsible section per workspace of the project, in the stored order, reordered by dragging. */
export function WorkspaceList(props: { project: LocalProject; mobile?: boolean }) {
  const page = usePage();
  const ops = createWorkspaceOps(page);
  const ids = () => page.workspaceIds(props.project);

  const onDragStart = (event: DragEvent) => {
    const id = getDraggableId(event);
    if (id) page.setPage("activeWorkspace", id);
  };
  const onDragOver = (event: DragEvent) => {
    const from = getDraggableId(event);
    const to = event.droppable?.id;
    const project = page.currentProject();
    if (!from || typeof to !== "string" || !project) return;
    const next = orderAfterDrag(page.workspaceIds(project), from, to);
    if (next) page.setPage("workspaceOrder", project.worktree, next);
  };
  const onDragEnd = () => page.setPage("activeWorkspace", undefined);

  return (
    <DragDropProvider
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragEnd={onDragEnd}
      collisionDetector={closestCenter}
    >
      <DragDropSensors />
      <ConstrainDragXAxis />
      <div
        ref={(element) => !props.mobile && page.setScrollContainer(element)}
        data-component="workspace-list"
        class="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-2 py-2"
      >
        <SortableProvider ids={ids()}>
          <For each={ids()}>
            {(directory) => (
              <WorkspaceSection directory={directory} project={props.project} mobile={props.mobile} ops={ops} />
            )}
          </For>
        </SortableProvider>
      </div>
      <DragOverlay>
        <WorkspaceDragOverlay />
      </DragOverlay>
    </DragDropProvider>
  );
}
