import { createMemo, type JSX } from "solid-js";

import { useData } from "../context/data";
import { same } from "../message-part/list";
import { Message } from "../message-part/message";
import { isReasoningPart, isTextPart, type AssistantMessage, type MessagePart } from "../message-part/types";

const noParts: readonly MessagePart[] = Object.freeze([]);

/** The parts of one step: reasoning left out when asked, and the final answer when the summary shows it. */
export function stepParts(
  parts: readonly MessagePart[],
  options: { responsePartId?: string; hideResponsePart?: boolean; hideReasoning?: boolean },
): readonly MessagePart[] {
  let result: readonly MessagePart[] = options.hideReasoning ? parts.filter((part) => !isReasoningPart(part)) : parts;
  if (options.hideResponsePart && options.responsePartId) {
    let lastText: MessagePart | undefined;
    for (let index = parts.length - 1; index >= 0 && !lastText; index--)
      if (isTextPart(parts[index])) lastText = parts[index];
    if (lastText?.id === options.responsePartId) result = result.filter((part) => part !== lastText);
  }
  return result;
}

export interface AssistantMessageItemProps {
  message: AssistantMessage;
  responsePartId?: string;
  hideResponsePart?: boolean;
  hideReasoning?: boolean;
}

/** One assistant message among a turn's steps. */
export function AssistantMessageItem(props: AssistantMessageItemProps): JSX.Element {
  const data = useData();
  // The store's list is read element by element on every run: parts are inserted into it in place,
  // and a memo that handed the list itself on would keep an equal earlier list instead (the empty
  // one of a message read before its first part, or a copy made while reasoning was hidden), which
  // never shows the parts that come next.
  const parts = createMemo(
    () =>
      stepParts([...(data.store.part[props.message.id] ?? noParts)], {
        responsePartId: props.responsePartId,
        hideResponsePart: props.hideResponsePart,
        hideReasoning: props.hideReasoning,
      }),
    undefined,
    { equals: same },
  );
  return <Message message={props.message} parts={parts()} />;
}
