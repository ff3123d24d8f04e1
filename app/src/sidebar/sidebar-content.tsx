import { Button, IconButton } from "@velmor/ui/src/button";
import { useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { DropdownMenu, Tooltip, TooltipKeybind } from "@velmor/ui/src/overlays";
import { createMemo, createSignal, For, Show } from "solid-js";
import { useNavigate } from "@solidjs/router";
import {
  DialogEditProject,
  DialogSettings,
  DialogSkillsPlaza,
  showLoaded,
  UserProfileDialog,
} from "../components/lazy-dialogs";
import { useCommand } from "../command/command";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { useLayout, type LocalProject } from "../context/layout/layout";
import { usePlatform } from "../context/platform";
import { useProviders } from "../context/providers";
import { useLanguage } from "../i18n";
import { usePage } from "../layout/page-context";
import { base64Encode } from "../sdk/encode";
import { WorkspaceList } from "../workspaces/workspace-list";
import { createWorkspaceOps } from "../workspaces/workspace-ops";
import { shortenHome } from "../pages/home-projects";
import { ProjectIcon, projectName } from "./project-icon";
import { CommentIcon, PersonIcon, RobotIcon, StarIcon } from "./inline-icons";
import { websiteUrl } from "../utils/online-services";
import { SessionList } from "./session-list";

function ProjectSwitcher(props: { mobile?: boolean }) {
  const page = usePage();
  const layout = useLayout();
  const globalSync = useGlobalSync();
  const language = useLanguage();
  const isCurrent = (project: LocalProject) => {
    const dir = page.directory();
    return !!dir && (project.worktree === dir || !!project.sandboxes?.includes(dir));
  };
  return (
    <DropdownMenu modal={false}>
      <DropdownMenu.Trigger
        data-action="project-switcher"
        class="flex w-full min-w-0 items-center gap-2 rounded-md px-2 py-1.5 hover:bg-surface-raised-base-hover"
      >
        <Show when={page.currentProject()} fallback={<div class="size-8 shrink-0" />}>
          {(project) => <ProjectIcon project={project()} notify />}
        </Show>
        <span class="min-w-0 flex-1 truncate text-start text-14-medium">
          {page.currentProject() ? projectName(page.currentProject()!) : ""}
        </span>
        <Icon name="chevron-down" size="small" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal mount={props.mobile ? undefined : page.navElement()}>
        <DropdownMenu.Content class="max-h-80 min-w-52 max-w-72 overflow-y-auto">
          <For each={layout.projects.list()}>
            {(project) => (
              <DropdownMenu.Item
                data-action="project-switch"
                data-project={project.worktree}
                classList={{ "bg-surface-raised-base-active": isCurrent(project) }}
                onSelect={() => page.navigateToProject(project.worktree)}
              >
                <ProjectIcon project={project} notify />
                <div class="flex min-w-0 flex-1 flex-col">
                  <span class="truncate text-13-medium">{projectName(project)}</span>
                  <span dir="ltr" data-slot="project-path" class="truncate text-11-regular text-text-weak">
                    {shortenHome(project.worktree, globalSync.data.path.home)}
                  </span>
                </div>
                <Show when={isCurrent(project)}>
                  <Icon name="check" size="small" />
                </Show>
              </DropdownMenu.Item>
            )}
          </For>
          <DropdownMenu.Separator />
          <DropdownMenu.Item data-action="project-open" onSelect={() => void page.chooseProject()}>
            <Icon name="plus" size="small" />
            <DropdownMenu.ItemLabel>{language.t("command.project.open")}</DropdownMenu.ItemLabel>
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}

/** Shown while only the engine's own free provider is connected: points to connecting a real one. */
function GettingStarted() {
  const providers = useProviders();
  const language = useLanguage();
  const command = useCommand();
  return (
    <Show when={providers.all().length > 0 && providers.paid().length === 0}>
      <div
        data-component="getting-started"
        class="m-2 flex flex-col gap-2 rounded-lg border border-border-weak-base bg-surface-raised-base p-3"
      >
        <span class="text-13-medium text-text-strong">{language.t("sidebar.gettingStarted.title")}</span>
        <p class="text-12-regular text-text-weak">{language.t("sidebar.gettingStarted.line1")}</p>
        <p class="text-12-regular text-text-weak">{language.t("sidebar.gettingStarted.line2")}</p>
        <Button
          size="large"
          icon="plus"
          class="w-full"
          data-action="provider-connect"
          onClick={() => command.trigger("provider.connect")}
        >
          {language.t("command.provider.connect")}
        </Button>
      </div>
    </Show>
  );
}

function SidebarPanel(props: {
  project: LocalProject;
  mobile?: boolean;
  createWorkspace: (project: LocalProject) => void;
}) {
  const page = usePage();
  const layout = useLayout();
  const globalSync = useGlobalSync();
  const language = useLanguage();
  const command = useCommand();
  const dialog = useDialog();
  const navigate = useNavigate();
  const slug = () => base64Encode(props.project.worktree);
  const workspacesOn = () => layout.sidebar.workspaces(props.project.worktree)();
  return (
    <div data-component="sidebar-panel" data-project={props.project.worktree} class="flex min-h-0 flex-1 flex-col">
      <div class="flex items-center gap-1 border-b border-border-weak-base px-3 py-2">
        <div class="flex min-w-0 flex-1 flex-col">
          <span data-slot="project-name" class="truncate text-14-medium">
            {projectName(props.project)}
          </span>
          <span dir="ltr" data-slot="project-path" class="truncate text-[11px] text-text-weak">
            {shortenHome(props.project.worktree, globalSync.data.path.home)}
          </span>
        </div>
        <DropdownMenu>
          <DropdownMenu.Trigger
            as={IconButton}
            icon="dot-grid"
            variant="ghost"
            class="size-6"
            aria-label={language.t("common.moreOptions")}
            data-action="project-menu"
            data-project={slug()}
          />
          <DropdownMenu.Portal mount={props.mobile ? undefined : page.navElement()}>
            <DropdownMenu.Content>
              <DropdownMenu.Item
                data-action="project-edit"
                onSelect={() =>
                  void showLoaded(dialog, DialogEditProject, () => <DialogEditProject project={props.project} />)
                }
              >
                <DropdownMenu.ItemLabel>{language.t("common.edit")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
              <DropdownMenu.Item
                data-action="project-workspaces-toggle"
                data-project={slug()}
                disabled={props.project.vcs !== "git" && !workspacesOn()}
                onSelect={() => {
                  if (workspacesOn() || props.project.vcs === "git")
                    layout.sidebar.toggleWorkspaces(props.project.worktree);
                }}
              >
                <DropdownMenu.ItemLabel>
                  {workspacesOn() ? language.t("sidebar.workspaces.disable") : language.t("sidebar.workspaces.enable")}
                </DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
              <DropdownMenu.Separator />
              <DropdownMenu.Item
                data-action="project-close-menu"
                data-project={slug()}
                onSelect={() => page.closeProject(props.project.worktree)}
              >
                <DropdownMenu.ItemLabel>{language.t("common.close")}</DropdownMenu.ItemLabel>
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu>
        <TooltipKeybind title={language.t("command.session.new")} keybind={command.keybind("session.new")}>
          <IconButton
            icon="plus"
            variant="ghost"
            data-tour="new-session"
            data-action="session-new"
            aria-label={language.t("command.session.new")}
            onClick={() => {
              navigate(`/${slug()}/session`);
              layout.mobileSidebar.hide();
            }}
          />
        </TooltipKeybind>
      </div>
      <Show
        when={page.workspacesEnabled(props.project)}
        fallback={
          <div
            ref={(element) => !props.mobile && page.setScrollContainer(element)}
            class="min-h-0 flex-1 overflow-y-auto px-2 py-2"
          >
            <SessionList directory={props.project.worktree} mobile={props.mobile} />
          </div>
        }
      >
        <div class="px-2 pt-2">
          <TooltipKeybind
            title={language.t("workspace.new")}
            keybind={command.keybind("workspace.new")}
            placement="top"
            class="w-full"
          >
            <Button
              size="large"
              icon="plus-small"
              class="w-full"
              data-action="workspace-new"
              onClick={() => props.createWorkspace(props.project)}
            >
              {language.t("workspace.new")}
            </Button>
          </TooltipKeybind>
        </div>
        <WorkspaceList project={props.project} mobile={props.mobile} />
      </Show>
      <GettingStarted />
    </div>
  );
}

function ComingSoonCard(props: { onClose: () => void }) {
  const [shown, setShown] = createSignal(false);
  requestAnimationFrame(() => setShown(true));
  const close = () => {
    setShown(false);
    setTimeout(props.onClose, 300);
  };
  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center">
      <div
        data-component="coming-soon"
        class="flex w-72 flex-col items-center gap-3 rounded-xl bg-background-base p-6 shadow-lg"
        style={{
          transform: shown() ? "scale(1)" : "scale(0.9)",
          opacity: shown() ? 1 : 0,
          transition: "transform 0.3s cubic-bezier(0.4, 0, 0.2, 1), opacity 0.3s ease",
        }}
      >
        <div class="flex size-12 items-center justify-center rounded-full" style={{ background: "#f0fdf4" }}>
          <Icon name="comment" />
        </div>
        <h3 class="text-16-medium">知舟圈</h3>
        <p class="text-13-regular text-text-weak">即将开放，敬请期待</p>
        <Button variant="primary" onClick={close}>
          知道了
        </Button>
      </div>
    </div>
  );
}

export function SidebarContent(props: { mobile?: boolean }) {
  const page = usePage();
  // The panel's own computations can still run in the update that leaves the project (the page going
  // home), before the Show takes the panel down: they read the project it was made for, not nothing.
  const shownProject = createMemo<LocalProject | undefined>((shown) => page.currentProject() ?? shown);
  const language = useLanguage();
  const command = useCommand();
  const dialog = useDialog();
  const platform = usePlatform();
  const workspaces = createWorkspaceOps(page);
  const [split, setSplit] = createSignal(50);
  const [dragging, setDragging] = createSignal(false);
  const [helpOpen, setHelpOpen] = createSignal(false);
  let column: HTMLDivElement | undefined;

  command.register(() => [
    {
      id: "workspace.new",
      title: language.t("workspace.new"),
      category: language.t("command.category.workspace"),
      keybind: "mod+shift+w",
      disabled: !page.workspacesEnabled(page.currentProject()),
      onSelect: () => {
        const project = page.currentProject();
        if (project) void workspaces.createWorkspace(project);
      },
    },
  ]);

  const onPointerMove = (event: PointerEvent) => {
    if (!dragging() || !column) return;
    const box = column.getBoundingClientRect();
    setSplit(Math.min(85, Math.max(15, ((event.clientY - box.top) * 100) / box.height)));
  };

  return (
    <div
      data-component="sidebar-content"
      class="flex size-full min-h-0 flex-col"
      classList={{ "select-none": dragging() }}
    >
      <div data-tour="project-switcher" class="border-b border-border-weak-base p-2">
        <ProjectSwitcher mobile={props.mobile} />
      </div>
      <div ref={column} class="flex min-h-0 flex-1 flex-col" onPointerMove={onPointerMove}>
        <div class="flex min-h-0 flex-col" style={{ height: `${split()}%` }}>
          <Show when={page.currentProject()} fallback={<GettingStarted />}>
            <SidebarPanel
              project={shownProject()!}
              mobile={props.mobile}
              createWorkspace={(p) => void workspaces.createWorkspace(p)}
            />
          </Show>
        </div>
        <div
          data-slot="split-divider"
          class="group flex h-1 shrink-0 cursor-row-resize items-center justify-center"
          onPointerDown={(event) => {
            (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
            setDragging(true);
          }}
          onPointerMove={onPointerMove}
          onPointerUp={() => setDragging(false)}
        >
          <div
            class="hidden h-0.5 w-8 rounded group-hover:block"
            classList={{ "!block bg-border-interactive-base": dragging(), "bg-border-weak-base": !dragging() }}
          />
        </div>
        <div id="sidebar-file-tree-slot" class="min-h-0 flex-1 overflow-y-auto" />
      </div>
      <div class="flex flex-col gap-2 border-t border-border-weak-base p-2">
        <div class="grid grid-cols-2 gap-2">
          <button
            type="button"
            data-tour="skills-plaza"
            class="sidebar-skills flex items-center justify-center gap-1 rounded-md px-2 py-1.5 text-12-medium"
            aria-label={language.t("skillsPlaza.title")}
            onClick={() => void showLoaded(dialog, DialogSkillsPlaza, () => <DialogSkillsPlaza />)}
          >
            <StarIcon />
            Skills 广场
          </button>
          <button
            type="button"
            class="sidebar-circle flex items-center justify-center gap-1 rounded-md px-2 py-1.5 text-12-medium"
            aria-label="知舟圈"
            onClick={() => dialog.show(() => <ComingSoonCard onClose={() => dialog.close()} />)}
          >
            <CommentIcon />
            知舟圈
          </button>
        </div>
        <div class="relative flex items-center gap-1">
          <Tooltip value="个人中心" placement="top">
            <div class="relative">
              <button
                type="button"
                data-component="icon-button"
                data-variant="ghost"
                class="flex size-9 items-center justify-center rounded-md"
                aria-label="个人中心"
                data-action="profile"
                onClick={() => {
                  void showLoaded(dialog, UserProfileDialog, () => <UserProfileDialog />);
                  void page.pollUnread?.();
                }}
              >
                <PersonIcon />
              </button>
              <Show when={page.unread() > 0}>
                <span
                  data-slot="unread-badge"
                  class="absolute end-1 top-1 size-2 rounded-full"
                  style={{ background: "#ef4444" }}
                />
              </Show>
            </div>
          </Tooltip>
          <TooltipKeybind
            title={language.t("sidebar.settings")}
            keybind={command.keybind("settings.open")}
            placement="top"
          >
            <IconButton
              icon="settings-gear"
              iconSize="normal"
              variant="ghost"
              class="size-9"
              data-action="settings-open"
              aria-label={language.t("sidebar.settings")}
              onClick={() => void showLoaded(dialog, DialogSettings, () => <DialogSettings />)}
            />
          </TooltipKeybind>
          <Tooltip value="IM 机器人" placement="top">
            <button
              type="button"
              data-component="icon-button"
              data-variant="ghost"
              class="flex size-9 items-center justify-center rounded-md"
              aria-label="IM 机器人"
              onClick={() => page.openIMBot()}
            >
              <RobotIcon />
            </button>
          </Tooltip>
          <Tooltip value={language.t("sidebar.help")} placement="top">
            <IconButton
              icon="help"
              iconSize="normal"
              variant="ghost"
              class="size-9"
              aria-label={language.t("sidebar.help")}
              onClick={() => setHelpOpen((open) => !open)}
            />
          </Tooltip>
          <Show when={helpOpen()}>
            <div
              data-component="help-menu"
              class="absolute bottom-11 end-0 z-20 flex min-w-[140px] flex-col rounded-md border border-border-weak-base bg-surface-raised-base p-1 shadow-md"
            >
              <button
                type="button"
                class="rounded px-2 py-1 text-start text-13-regular hover:bg-surface-raised-base-hover"
                onClick={() => {
                  setHelpOpen(false);
                  localStorage.removeItem("velmor_demo_guide");
                  page.setOnboarding("demoMode", true);
                }}
              >
                新手引导
              </button>
              <button
                type="button"
                class="rounded px-2 py-1 text-start text-13-regular hover:bg-surface-raised-base-hover"
                onClick={() => {
                  setHelpOpen(false);
                  platform.openLink(websiteUrl);
                }}
              >
                访问官网
              </button>
              <Show when={platform.showPythonSetup}>
                <button
                  type="button"
                  class="rounded px-2 py-1 text-start text-13-regular hover:bg-surface-raised-base-hover"
                  onClick={() => {
                    setHelpOpen(false);
                    platform.showPythonSetup?.();
                  }}
                >
                  Python 环境
                </button>
              </Show>
            </div>
          </Show>
        </div>
      </div>
    </div>
  );
}
