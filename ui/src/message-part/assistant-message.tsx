import { createMemo, For, type JSX } from "solid-js";

import { same } from "./list";
import { Part } from "./part";
import { isToolPart, type AssistantMessage, type MessagePart } from "./types";

/** The parts of an assistant message that are drawn: every part but the to-do reads. */
export function visibleAssistantParts(parts: readonly MessagePart[]): MessagePart[] {
  return parts.filter((part) => !(isToolPart(part) && part.tool === "todoread"));
}

export interface AssistantMessageProps {
  message: AssistantMessage;
  parts: readonly MessagePart[];
}

/** The parts of an assistant message in order; an update of one part redraws only that part. */
export function AssistantMessageDisplay(props: AssistantMessageProps): JSX.Element {
  const parts = createMemo(() => visibleAssistantParts(props.parts), undefined, { equals: same });
  return (
    <div data-component="assistant-message" data-message={props.message.id}>
      <For each={parts()}>{(part) => <Part part={part} message={props.message} />}</For>
    </div>
  );
}
