import { createMemo, Show, type JSX } from "solid-js";

import { Markdown } from "../../markdown";
import type { ToolBody } from "./basic-tool";

/** A tool's output as a scrolling block, or nothing when there is none. */
export function ToolOutput(props: { text?: string }): JSX.Element {
  return (
    <Show when={props.text}>
      {(text) => (
        <div data-component="tool-output">
          <Markdown text={text()} />
        </div>
      )}
    </Show>
  );
}

/**
 * A card body that exists while `when` holds. The body is handed to the card as a function, so it is
 * built only while the card is open, and built again only when it comes or goes, not on every update.
 */
export function createBody(when: () => unknown, body: () => JSX.Element): () => ToolBody {
  const present = createMemo(() => !!when());
  return () => (present() ? body : undefined);
}
