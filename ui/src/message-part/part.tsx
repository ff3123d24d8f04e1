import { Dynamic } from "solid-js/web";
import { type Component, type JSX, Show } from "solid-js";

import { ReasoningPartDisplay, TextPartDisplay } from "./text-part";
import { ToolPartDisplay } from "./tools/index";
import type { MessageInfo, MessagePart } from "./types";

export interface PartProps {
  part: MessagePart;
  message: MessageInfo;
  hideDetails?: boolean;
  defaultOpen?: boolean;
}

// Looked up when a part renders, not when this module loads: the tool renderers import `Part` too.
const renderers: Record<string, Component<PartProps>> = {
  tool: (props) => ToolPartDisplay(props as Parameters<typeof ToolPartDisplay>[0]),
  text: (props) => TextPartDisplay(props as Parameters<typeof TextPartDisplay>[0]),
  reasoning: (props) => ReasoningPartDisplay(props as Parameters<typeof ReasoningPartDisplay>[0]),
};

/** Which renderer draws a part of this type; other types draw nothing. */
export function partRenderer(type: string | undefined): Component<PartProps> | undefined {
  return type ? renderers[type] : undefined;
}

/** One part of a message, drawn by the renderer of its type. */
export function Part(props: PartProps): JSX.Element {
  return (
    <Show when={partRenderer(props.part?.type)} keyed>
      {(renderer) => (
        <Dynamic
          component={renderer}
          part={props.part}
          message={props.message}
          hideDetails={props.hideDetails}
          defaultOpen={props.defaultOpen}
        />
      )}
    </Show>
  );
}
