import type { JSX } from "solid-js";

import { rowCount, textOf } from "./lines";
import { viewStyle } from "./view-style";

/** The place of a code view while its module loads: framed, and as tall as its rows will be. */
export function CodePlaceholder(props: { file: { contents: unknown }; class?: string }): JSX.Element {
  return (
    <div
      data-component="code"
      data-drawing=""
      class={props.class}
      style={{ ...viewStyle, "--code-rows": String(rowCount(textOf(props.file.contents))) }}
    />
  );
}
