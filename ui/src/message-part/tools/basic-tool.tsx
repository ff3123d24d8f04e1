import { createEffect, createSignal, For, Match, Show, Switch, type JSX } from "solid-js";

import { Collapsible } from "../../controls/structure";
import { showDirectionControls } from "../../helpers/bidi";
import { Icon } from "../../icon/icon";
import type { IconName } from "../../icon/icons";
import type { ToolStatus } from "./types";

export interface TriggerTitle {
  title: string;
  titleClass?: string;
  subtitle?: string;
  subtitleClass?: string;
  args?: string[];
  argsClass?: string;
  action?: JSX.Element;
}

/** A card body: an element, or a function that builds it when the card opens. */
export type ToolBody = JSX.Element | (() => JSX.Element);

export interface BasicToolProps {
  icon: IconName;
  status?: ToolStatus | (string & {});
  trigger: TriggerTitle | JSX.Element;
  /** The body. Pass it as a function (`{() => <Body />}`) so it is built only while the card is open. */
  children?: ToolBody;
  hideDetails?: boolean;
  defaultOpen?: boolean;
  forceOpen?: boolean;
  locked?: boolean;
  onSubtitleClick?: () => void;
}

const statusLabels: Record<string, string> = { running: "Running", completed: "Completed", error: "Error" };

function isTitle(trigger: BasicToolProps["trigger"]): trigger is TriggerTitle {
  return !!trigger && typeof trigger === "object" && !(trigger instanceof Node) && "title" in trigger;
}

function StructuredTrigger(props: { trigger: TriggerTitle; onSubtitleClick?: () => void }): JSX.Element {
  return (
    <div data-slot="basic-tool-tool-info">
      <span data-slot="basic-tool-tool-title" class={props.trigger.titleClass}>
        {props.trigger.title}
      </span>
      <Show when={props.trigger.subtitle}>
        <span
          data-slot="basic-tool-tool-subtitle"
          class={
            [props.trigger.subtitleClass, props.onSubtitleClick ? "clickable" : undefined].filter(Boolean).join(" ") ||
            undefined
          }
          onClick={(event) => {
            if (!props.onSubtitleClick) return;
            event.preventDefault();
            event.stopPropagation();
            props.onSubtitleClick();
          }}
        >
          {showDirectionControls(props.trigger.subtitle ?? "")}
        </span>
      </Show>
      <For each={props.trigger.args ?? []}>
        {(arg) => (
          <span data-slot="basic-tool-tool-arg" class={props.trigger.argsClass}>
            {showDirectionControls(arg)}
          </span>
        )}
      </For>
      <Show when={props.trigger.action}>
        <span data-slot="basic-tool-tool-action">{props.trigger.action}</span>
      </Show>
    </div>
  );
}

/** The collapsible card every tool call is drawn in: icon, status dot, title line and an optional body. */
export function BasicTool(props: BasicToolProps): JSX.Element {
  const [open, setOpen] = createSignal(props.defaultOpen ?? false);
  createEffect(() => {
    if (props.forceOpen) setOpen(true);
  });
  const hasBody = () => props.children !== undefined && props.children !== null && props.children !== false;
  const showBody = () => hasBody() && !props.hideDetails;

  return (
    <Collapsible
      variant="ghost"
      open={open()}
      onOpenChange={(value) => {
        if (!value && props.locked) return;
        setOpen(value);
      }}
      data-tool-card=""
    >
      <Collapsible.Trigger as="div" data-component="tool-trigger" data-locked={props.locked ? "" : undefined}>
        <Icon name={props.icon} size="small" />
        <Show when={props.status}>
          {(status) => (
            <span data-slot="tool-status" data-status={status()} aria-label={statusLabels[status()] ?? "Pending"} />
          )}
        </Show>
        <Switch fallback={props.trigger as JSX.Element}>
          <Match when={isTitle(props.trigger) && (props.trigger as TriggerTitle)}>
            {(trigger) => <StructuredTrigger trigger={trigger()} onSubtitleClick={props.onSubtitleClick} />}
          </Match>
        </Switch>
        <Show when={showBody() && !props.locked}>
          <Collapsible.Arrow />
        </Show>
      </Collapsible.Trigger>
      <Show when={showBody()}>
        <Collapsible.Content data-slot="tool-body">{props.children as JSX.Element}</Collapsible.Content>
      </Show>
    </Collapsible>
  );
}

/** The card of a tool no renderer knows, MCP tools among them: its name and status only. */
export function GenericTool(props: { tool: string; status?: string; hideDetails?: boolean }): JSX.Element {
  return <BasicTool icon="mcp" status={props.status} hideDetails={props.hideDetails} trigger={{ title: props.tool }} />;
}
