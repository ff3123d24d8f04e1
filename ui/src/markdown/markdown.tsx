import { splitProps, type ComponentProps, type JSX } from "solid-js";

export interface MarkdownProps extends Omit<ComponentProps<"div">, "children"> {
  /** Markdown source. */
  text: string;
  /** Key under which a rendering of this text may be cached (a part id, for example). */
  cacheKey?: string;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

/**
 * A Markdown text in the page. This rendering shows the source as plain text with its line breaks
 * kept, so nothing from the text can become markup; the rich pipeline replaces the inside with the
 * same properties.
 */
export function Markdown(props: MarkdownProps): JSX.Element {
  const [local, rest] = splitProps(props, ["text", "cacheKey", "class", "classList"]);
  return (
    <div {...rest} data-component="markdown" data-format="plain" class={local.class} classList={local.classList}>
      {local.text}
    </div>
  );
}
