import { createMemo, For, Show, type Component, type JSX } from "solid-js";
import { Dynamic } from "solid-js/web";

import { createAutoScroll } from "../../auto-scroll/auto-scroll";
import { useData } from "../../context/data";
import { useI18n } from "../../i18n/context";
import { Icon } from "../../icon/icon";
import { PermissionPrompt } from "../../permission-prompt/permission-prompt";
import { isToolPart, type ToolPart } from "../types";
import { BasicTool, GenericTool } from "./basic-tool";
import { getTool } from "./registry";
import { agentTitle, getToolInfo } from "./tool-info";
import type { ToolProps } from "./types";

interface SummaryEntry {
  tool: string;
  state?: { title?: string };
}

function TaskTools(props: { summary: SummaryEntry[] }): JSX.Element {
  const i18n = useI18n();
  // Always following: new child calls scroll into view unless the user has scrolled up.
  const scroll = createAutoScroll({ working: () => true });
  return (
    <div data-component="task-tools" data-scrollable ref={scroll.scrollRef} onScroll={scroll.handleScroll}>
      <div data-slot="task-tools-list" ref={scroll.contentRef}>
        <For each={props.summary}>
          {(entry) => {
            const info = getToolInfo(entry.tool, {}, i18n.t);
            return (
              <div data-slot="task-tool">
                <Icon name={info.icon} size="small" />
                <span data-slot="task-tool-title">{info.title}</span>
                <Show when={entry.state?.title}>
                  <span data-slot="task-tool-subtitle">{entry.state?.title}</span>
                </Show>
              </div>
            );
          }}
        </For>
      </div>
    </div>
  );
}

export function TaskTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const data = useData();
  const childSession = () => (typeof props.metadata.sessionId === "string" ? props.metadata.sessionId : undefined);
  const childPermission = createMemo(() => {
    const session = childSession();
    if (!session) return undefined;
    return data.store.permission[session]?.[0];
  });
  // The child's tool call that waits for the permission, found in the newest message of that id.
  const waitingPart = createMemo(() => {
    const session = childSession();
    const tool = childPermission()?.tool;
    if (!session || !tool) return undefined;
    const messages = data.store.message[session] ?? [];
    const message = [...messages].reverse().find((entry) => entry.id === tool.messageID);
    if (!message) return undefined;
    return data.store.part[message.id]?.find(
      (part): part is ToolPart => isToolPart(part) && part.callID === tool.callID,
    );
  });
  const title = () => agentTitle(props.input.subagent_type, props.tool, i18n.t);
  const openChild = () => {
    const session = childSession();
    if (session) data.navigateToSession(session);
  };
  const summary = (): SummaryEntry[] => (Array.isArray(props.metadata.summary) ? props.metadata.summary : []);

  return (
    <Show
      when={childPermission()}
      fallback={
        <BasicTool
          icon="task"
          defaultOpen
          hideDetails={props.hideDetails}
          trigger={{ title: title(), titleClass: "capitalize", subtitle: props.input.description }}
          onSubtitleClick={childSession() ? openChild : undefined}
        >
          {() => <TaskTools summary={summary()} />}
        </BasicTool>
      }
    >
      {(permission) => (
        <div data-component="tool-part-wrapper" data-permission="true">
          <Show
            when={waitingPart()}
            fallback={
              <BasicTool
                icon="task"
                defaultOpen
                trigger={{ title: title(), subtitle: props.input.description }}
                onSubtitleClick={childSession() ? openChild : undefined}
              />
            }
          >
            {(part) => (
              <Dynamic
                component={(getTool(part().tool) ?? GenericTool) as Component<ToolProps>}
                tool={part().tool}
                input={part().state?.input ?? {}}
                metadata={part().state?.metadata ?? {}}
                output={part().state?.output}
                status={part().state?.status}
                defaultOpen
              />
            )}
          </Show>
          <PermissionPrompt request={permission()} />
        </div>
      )}
    </Show>
  );
}
