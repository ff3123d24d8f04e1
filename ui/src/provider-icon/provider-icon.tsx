import spriteUrl from "virtual:velmor-sprite/providers";
import type { JSX } from "solid-js";

/** A provider's logo from the provider sprite. */
export function ProviderIcon(props: {
  id: string;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}): JSX.Element {
  return (
    <svg data-component="provider-icon" width="16" height="16" class={props.class} classList={props.classList}>
      <use href={`${spriteUrl}#${props.id}`} />
    </svg>
  );
}
