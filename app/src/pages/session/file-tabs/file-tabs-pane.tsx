// The side panel's tabs: the context tab and one sortable tab per open file, with their bodies.
import { closestCenter, DragDropProvider, DragDropSensors, DragOverlay, SortableProvider } from "@thisbeyond/solid-dnd";
import { IconButton } from "@velmor/ui/src/button";
import { Tabs } from "@velmor/ui/src/controls";
import { createMemo, createSignal, For, Match, Show, Switch, type Accessor, type JSX } from "solid-js";
import { useCommand } from "../../../command/command";
import { useFile } from "../../../context/file/file";
import type { useLayout } from "../../../context/layout/layout";
import { usePrompt } from "../../../context/prompt/prompt";
import { useLanguage } from "../../../i18n";
import { ConstrainDragYAxis } from "../../../workspaces/drag";
import { SessionContextTab } from "../context/context-tab";
import { SessionContextUsage } from "../context/context-usage";
import type { SessionModel } from "../session-model";
import type { SidePanelController } from "../side-panel-controller";
import { createTabDragHandlers } from "./drag";
import { FileTabBody } from "./file-tab-body";
import {
  AddFileButton,
  createStripChoice,
  createStripScroll,
  FileVisual,
  SortableTab,
  StickyAddButton,
} from "./file-tabs";
import { contextTab, isFileTab } from "./tab-rules";
import "./file-tabs.css";

type Layout = ReturnType<typeof useLayout>;

export interface FileTabsPaneProps {
  panel: SidePanelController;
  sessionId: string | undefined;
  model: SessionModel;
  view: Accessor<ReturnType<Layout["view"]>>;
  tabs: Accessor<ReturnType<Layout["tabs"]>>;
  onOpenFiles: () => void;
}

export function FileTabsPane(props: FileTabsPaneProps): JSX.Element {
  const file = useFile();
  const command = useCommand();
  const prompt = usePrompt();
  const language = useLanguage();
  const [strip, setStrip] = createSignal<HTMLElement>();
  const [activeDraggable, setActiveDraggable] = createSignal<string>();

  const fileKeys = createMemo(() => props.tabs().all().filter(isFileTab));
  const hasContext = () => props.tabs().all().includes(contextTab);
  const shown = () => props.panel.shown();
  const drag = createTabDragHandlers({ setActiveDraggable, tabs: props.tabs });
  createStripScroll(strip, hasContext);

  const choice = createStripChoice((key) => {
    if (key === contextTab || fileKeys().includes(key)) props.tabs().setActive(key);
  });

  const addToChat = (path: string, text: string) =>
    prompt.context.add({ type: "file", path, comment: text, preview: text.slice(0, 300) });

  return (
    <Tabs value={shown() ?? ""} onChange={choice.choose} data-slot="file-tabs" class="file-tabs">
      <DragDropProvider
        onDragStart={drag.handleDragStart}
        onDragOver={drag.handleDragOver}
        onDragEnd={drag.handleDragEnd}
        collisionDetector={closestCenter}
      >
        <DragDropSensors />
        <ConstrainDragYAxis />
        <div data-slot="file-tabs-bar" ref={choice.watch}>
          <Tabs.List ref={setStrip} data-slot="file-tabs-strip">
            <Show when={hasContext()}>
              <Tabs.Trigger
                value={contextTab}
                hideCloseButton
                onMiddleClick={() => props.tabs().close(contextTab)}
                closeButton={
                  <IconButton
                    icon="close-small"
                    variant="ghost"
                    aria-label={language.t("common.closeTab")}
                    onClick={() => props.tabs().close(contextTab)}
                  />
                }
              >
                <span data-slot="context-tab-label">
                  <SessionContextUsage variant="indicator" />
                  {language.t("command.category.context")}
                </span>
              </Tabs.Trigger>
            </Show>
            <SortableProvider ids={fileKeys()}>
              <For each={fileKeys()}>
                {(key) => <SortableTab tab={key} onTabClose={(tab) => props.tabs().close(tab)} />}
              </For>
            </SortableProvider>
          </Tabs.List>
          <StickyAddButton strip={strip}>
            <AddFileButton keybind={command.keybind("file.open")} onClick={props.onOpenFiles} />
          </StickyAddButton>
        </div>
        <DragOverlay>
          <Show when={activeDraggable()}>
            {(key) => (
              <div data-slot="file-tab-drag" class="file-tab-drag">
                <FileVisual path={file.pathFromTab(key()) ?? key()} active />
              </div>
            )}
          </Show>
        </DragOverlay>
      </DragDropProvider>
      <div data-slot="file-tabs-body">
        <Switch fallback={<div data-slot="file-tabs-empty">{language.t("session.files.selectToOpen")}</div>}>
          <Match when={shown() === contextTab && props.sessionId}>
            <SessionContextTab
              messages={props.model.messages}
              visibleUserMessages={props.model.visibleUserMessages}
              view={props.view}
              info={props.model.session}
            />
          </Match>
          <Match when={isFileTab(shown()) && shown()}>
            {/* Each tab gets a body of its own, so its scroll watchers follow its key. */}
            <Show when={shown()} keyed>
              {(key) => (
                <FileTabBody
                  tabKey={key}
                  path={file.pathFromTab(key) ?? ""}
                  shown
                  view={props.view}
                  onAddToChat={addToChat}
                />
              )}
            </Show>
          </Match>
        </Switch>
      </div>
    </Tabs>
  );
}
