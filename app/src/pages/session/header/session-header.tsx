import { useParams } from "@solidjs/router";
import { IconButton } from "@velmor/ui/src/button";
import { Keybind } from "@velmor/ui/src/controls";
import { getFilename, isolateText } from "@velmor/ui/src/helpers";
import { Icon } from "@velmor/ui/src/icon";
import type { IconName } from "@velmor/ui/src/icon/icons";
import { TooltipKeybind } from "@velmor/ui/src/overlays";
import { createMemo, createSignal, Show, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import { useCommand } from "../../../command/command";
import { StatusPopover } from "../../../components/status-popover/status-popover";
import { ResearchExpressButton } from "../../../research/research-button";
import { useLayout } from "../../../context/layout/layout";
import { useLanguage } from "../../../i18n";
import { decode64 } from "../../../sdk/encode";

/** The project's display name: its own name, else its folder's name; a sandbox counts as its project. */
export function projectName(
  folder: string,
  projects: ReadonlyArray<{ worktree: string; sandboxes?: string[]; name?: string }>,
): string {
  const project = projects.find((item) => item.worktree === folder || item.sandboxes?.includes(folder));
  if (!project) return getFilename(folder);
  return project.name || getFilename(project.worktree);
}

interface ToggleProps {
  title: string;
  keybind: string;
  expanded: boolean;
  controls: string;
  icons: { open: IconName; closed: IconName; hover: IconName };
  onToggle: () => void;
}

function PanelToggle(props: ToggleProps): JSX.Element {
  const [hover, setHover] = createSignal(false);
  const [pressed, setPressed] = createSignal(false);
  const icon = () => {
    if (pressed()) return props.expanded ? props.icons.closed : props.icons.open;
    if (hover()) return props.icons.hover;
    return props.expanded ? props.icons.open : props.icons.closed;
  };
  return (
    <TooltipKeybind title={props.title} keybind={props.keybind} placement="bottom">
      <IconButton
        icon={icon()}
        variant="ghost"
        class="hidden md:inline-flex"
        aria-label={props.title}
        aria-expanded={props.expanded}
        aria-controls={props.controls}
        onPointerEnter={() => setHover(true)}
        onPointerLeave={() => {
          setHover(false);
          setPressed(false);
        }}
        onPointerDown={() => setPressed(true)}
        onPointerUp={() => setPressed(false)}
        onClick={props.onToggle}
      />
    </TooltipKeybind>
  );
}

/** Fills the title bar's centre (file search) and right (panel toggles) while a session page is shown. */
export function SessionHeader(): JSX.Element {
  const params = useParams<{ dir: string; id?: string }>();
  const layout = useLayout();
  const command = useCommand();
  const language = useLanguage();
  const center = document.getElementById("fernwick-titlebar-center");
  const right = document.getElementById("fernwick-titlebar-right");

  const name = createMemo(() => projectName(decode64(params.dir) ?? "", layout.projects.list() as never));
  const view = createMemo(() => layout.view(params.id ? `${params.dir}/${params.id}` : params.dir));
  const searchKeybind = () => command.keybind("file.open");

  return (
    <>
      <Show when={center}>
        {(slot) => (
          <Portal mount={slot()}>
            <button
              type="button"
              data-component="session-search"
              class="session-search hidden md:flex"
              aria-label={language.t("session.header.searchFiles")}
              onClick={() => command.trigger("file.open")}
            >
              <Icon name="magnifying-glass" size="small" />
              <span class="truncate flex-1 text-start">
                {language.t("session.header.search.placeholder", { project: isolateText(name()) })}
              </span>
              <Show when={searchKeybind()}>{(keybind) => <Keybind>{keybind()}</Keybind>}</Show>
            </button>
          </Portal>
        )}
      </Show>
      <Show when={right}>
        {(slot) => (
          <Portal mount={slot()}>
            <div data-component="session-header-actions" class="flex items-center gap-1">
              <ResearchExpressButton />
              <StatusPopover />
              <PanelToggle
                title={language.t("command.terminal.toggle")}
                keybind={command.keybind("terminal.toggle")}
                expanded={view().terminal.opened()}
                controls="terminal-panel"
                icons={{ open: "layout-bottom-full", closed: "layout-bottom", hover: "layout-bottom-partial" }}
                onToggle={() => view().terminal.toggle()}
              />
              <PanelToggle
                title={language.t("command.review.toggle")}
                keybind={command.keybind("review.toggle")}
                expanded={layout.fileTree.opened()}
                controls="review-panel"
                icons={{ open: "layout-right-full", closed: "layout-right", hover: "layout-right-partial" }}
                onToggle={() => command.trigger("review.toggle")}
              />
            </div>
          </Portal>
        )}
      </Show>
    </>
  );
}
