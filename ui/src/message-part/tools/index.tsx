// Tool call cards: one card per tool part of an assistant message.
import type { JSX } from "solid-js";

export interface ToolPartDisplayProps {
  part: any;
  message?: any;
  hideDetails?: boolean;
  defaultOpen?: boolean;
}

export function ToolPartDisplay(props: ToolPartDisplayProps): JSX.Element {
  return <div data-component="tool-part" data-tool={props.part?.tool}>{props.part?.tool}</div>;
}
