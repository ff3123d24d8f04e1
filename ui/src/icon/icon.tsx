import { splitProps, type JSX } from "solid-js";

import { icons, type IconName } from "./icons";

export type IconSize = "small" | "normal" | "medium" | "large" | number;

export interface IconProps {
  name: IconName | (string & {});
  size?: IconSize;
  class?: string;
  classList?: Record<string, boolean | undefined>;
  style?: JSX.CSSProperties;
}

const pixels: Record<string, number> = { small: 16, normal: 20, medium: 24, large: 24 };

export function iconPixels(size: IconSize | undefined): number {
  if (typeof size === "number") return size;
  return pixels[size ?? "normal"];
}

/** One of the kit's icons; an unknown name draws an empty icon. */
export function Icon(props: IconProps): JSX.Element {
  const [local] = splitProps(props, ["name", "size", "class", "classList", "style"]);
  const px = () => iconPixels(local.size);
  return (
    <div
      data-component="icon"
      data-size={typeof local.size === "number" ? String(local.size) : (local.size ?? "normal")}
      style={{ width: `${px()}px`, height: `${px()}px`, ...local.style }}
    >
      <svg
        data-slot="icon-svg"
        viewBox="0 0 20 20"
        fill="none"
        aria-hidden="true"
        width={px()}
        height={px()}
        class={local.class}
        classList={local.classList}
        innerHTML={(icons as Record<string, string>)[local.name] ?? ""}
      />
    </div>
  );
}
