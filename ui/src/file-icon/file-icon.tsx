import spriteUrl from "virtual:velmor-sprite/file-icons";
import { splitProps, type ComponentProps, type JSX } from "solid-js";

import { chooseIconName } from "./choose";

export interface FileIconProps extends Omit<ComponentProps<"svg">, "class" | "classList"> {
  node: { path: string; type?: string };
  expanded?: boolean;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

/** The type icon in front of a file or folder name. */
export function FileIcon(props: FileIconProps): JSX.Element {
  const [local, rest] = splitProps(props, ["node", "expanded", "class", "classList"]);
  const id = () => chooseIconName(local.node.path, local.node.type ?? "file", local.expanded ?? false);
  return (
    <svg data-component="file-icon" {...rest} class={local.class} classList={local.classList}>
      <use href={`${spriteUrl}#${id()}`} />
    </svg>
  );
}
