import { Show, type JSX } from "solid-js";

import { useData } from "../context/data";
import { Markdown } from "../markdown/markdown";
import { CopyButton } from "./copy-button";
import { relativizeProjectPaths } from "./paths";
import { createThrottledValue } from "./throttle";
import type { MessageInfo, ReasoningPart, TextPart } from "./types";

export interface TextPartProps {
  part: TextPart;
  message?: MessageInfo;
  hideDetails?: boolean;
  defaultOpen?: boolean;
}

/** Assistant text: trimmed, project paths shortened, re-rendered at most every 100 ms while streaming. */
export function TextPartDisplay(props: TextPartProps): JSX.Element {
  const data = useData();
  const original = () => (props.part.text ?? "").trim();
  const shown = createThrottledValue(() => relativizeProjectPaths(original(), data.directory));
  return (
    <Show when={shown()}>
      <div data-component="text-part">
        <div data-slot="text-part-body">
          <Markdown text={shown()} cacheKey={props.part.id} />
        </div>
        <div data-slot="text-part-copy-wrapper">
          {/* Copies the text as the agent wrote it, so copied paths still point at the files. */}
          <CopyButton text={original} />
        </div>
      </div>
    </Show>
  );
}

export interface ReasoningPartProps {
  part: ReasoningPart;
  message?: MessageInfo;
  hideDetails?: boolean;
  defaultOpen?: boolean;
}

/** The model's reasoning, shown as written (paths untouched), throttled like text. */
export function ReasoningPartDisplay(props: ReasoningPartProps): JSX.Element {
  const shown = createThrottledValue(() => (props.part.text ?? "").trim());
  return (
    <Show when={shown()}>
      <div data-component="reasoning-part">
        <Markdown text={shown()} cacheKey={props.part.id} />
      </div>
    </Show>
  );
}
