import { Match, Switch, type JSX } from "solid-js";

import { AssistantMessageDisplay } from "./assistant-message";
import type { AssistantMessage, MessageInfo, MessagePart, UserMessage } from "./types";
import { UserMessageDisplay } from "./user-message";

export interface MessageProps {
  message: MessageInfo;
  parts: readonly MessagePart[];
}

/** One message of a session: the user's bubble or the assistant's parts. */
export function Message(props: MessageProps): JSX.Element {
  return (
    <Switch>
      <Match when={props.message.role === "user"}>
        <UserMessageDisplay message={props.message as UserMessage} parts={props.parts} />
      </Match>
      <Match when={props.message.role === "assistant"}>
        <AssistantMessageDisplay message={props.message as AssistantMessage} parts={props.parts} />
      </Match>
    </Switch>
  );
}
