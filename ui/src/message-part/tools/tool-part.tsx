import { createEffect, createMemo, createSignal, Show, untrack, type Component, type JSX } from "solid-js";
import { Dynamic } from "solid-js/web";

import { useData } from "../../context/data";
import { Card } from "../../controls/simple";
import { Icon } from "../../icon/icon";
import { PermissionPrompt } from "../../permission-prompt/permission-prompt";
import { QuestionPrompt } from "../../permission-prompt/question-prompt";
import type { PermissionRequest, QuestionRequest } from "../../permission-prompt/types";
import type { MessageInfo, ToolPart } from "../types";
import { GenericTool } from "./basic-tool";
import { parseToolError } from "./error";
import { createDelayedRequest } from "./pending-request";
import { getTool } from "./registry";
import type { ToolProps } from "./types";

export interface ToolPartDisplayProps {
  part: ToolPart;
  message: MessageInfo;
  hideDetails?: boolean;
  defaultOpen?: boolean;
}

function ToolError(props: { text: string }): JSX.Element {
  const parsed = () => parseToolError(props.text);
  return (
    <Card variant="error">
      <div data-component="tool-error">
        <Icon name="circle-ban-sign" size="small" />
        <div data-slot="tool-error-text">
          <Show when={parsed().title}>
            <span data-slot="message-part-tool-error-title">{parsed().title}</span>
          </Show>
          <span data-slot="message-part-tool-error-message">{parsed().message}</span>
        </div>
      </div>
    </Card>
  );
}

/** A tool call of an assistant message: its card (or its failure), and the prompt that waits on it. */
export function ToolPartDisplay(props: ToolPartDisplayProps): JSX.Element {
  const data = useData();
  const session = () => props.message?.sessionID ?? props.part.sessionID;
  const firstFor = <T extends { tool?: { callID: string } }>(list: unknown[] | undefined): T | undefined => {
    const first = list?.[0] as T | undefined;
    return first?.tool?.callID === props.part.callID ? first : undefined;
  };
  const permission = createMemo(() => firstFor<PermissionRequest>(data.store.permission[session()]));
  const question = createMemo(() => firstFor<QuestionRequest>(data.store.question[session()]));
  const shownPermission = createDelayedRequest(permission);
  const shownQuestion = createDelayedRequest(question);

  // Once a request has matched, the card stays open for good, even when it was answered at once.
  const [forced, setForced] = createSignal(false);
  createEffect(() => {
    if (permission() || question()) setForced(true);
  });
  const locked = () => !!shownPermission() || !!shownQuestion();

  const metadata = createMemo(() => {
    const own = props.part.state?.metadata ?? {};
    const pending = permission()?.metadata;
    return pending ? { ...pending, ...own } : own;
  });
  const render = untrack(() => getTool(props.part.tool)) ?? (GenericTool as Component<ToolProps>);
  const failure = () =>
    props.part.state?.status === "error" && props.part.state.error ? props.part.state.error : undefined;

  return (
    <div
      data-component="tool-part-wrapper"
      data-tool={props.part.tool}
      data-permission={shownPermission() ? "true" : undefined}
      data-question={shownQuestion() ? "true" : undefined}
    >
      <Show
        when={failure()}
        fallback={
          <Dynamic
            component={render}
            tool={props.part.tool}
            input={props.part.state?.input ?? {}}
            metadata={metadata()}
            output={props.part.state?.output}
            status={props.part.state?.status}
            hideDetails={props.hideDetails}
            forceOpen={forced()}
            locked={locked()}
            defaultOpen={props.defaultOpen}
          />
        }
      >
        {(text) => <ToolError text={text()} />}
      </Show>
      <Show when={shownPermission()}>{(request) => <PermissionPrompt request={request()} />}</Show>
      <Show when={shownQuestion()}>{(request) => <QuestionPrompt request={request()} />}</Show>
    </div>
  );
}
