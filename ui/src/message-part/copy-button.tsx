import { createSignal, onCleanup, type JSX } from "solid-js";

import { IconButton } from "../button/button";
import { copiedMs } from "../controls/text-field";
import { useI18n } from "../i18n/context";
import { Tooltip } from "../overlays/tooltip";
import { showToast } from "../toast";

/** Writes the text to the system clipboard; false when there is nothing to copy or no clipboard. */
export async function copyText(text: string): Promise<boolean> {
  if (!text || typeof navigator === "undefined" || !navigator.clipboard) return false;
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** A copied flag that falls back after `copiedMs`; a new copy restarts the wait. */
export function createCopiedFlag() {
  const [copied, setCopied] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const mark = () => {
    if (timer !== undefined) clearTimeout(timer);
    setCopied(true);
    timer = setTimeout(() => {
      timer = undefined;
      setCopied(false);
    }, copiedMs);
  };
  onCleanup(() => {
    if (timer !== undefined) clearTimeout(timer);
  });
  return { copied, mark };
}

export interface CopyButtonProps {
  /** The text copied at the moment of the click. */
  text: () => string;
  /** Keeps the click from reaching the element around the button. */
  stopPropagation?: boolean;
  class?: string;
}

/** Icon button with a "Copy" / "Copied!" tooltip; pressing it leaves the focus where it was. */
export function CopyButton(props: CopyButtonProps): JSX.Element {
  const i18n = useI18n();
  const { copied, mark } = createCopiedFlag();
  const label = () => i18n.t(copied() ? "ui.message.copied" : "ui.message.copy");
  return (
    <Tooltip value={label()} placement="top" gutter={8} class={props.class}>
      <IconButton
        data-slot="copy-button"
        icon={copied() ? "check" : "copy"}
        variant="secondary"
        aria-label={label()}
        data-copied={copied() ? "" : undefined}
        onMouseDown={(event) => event.preventDefault()}
        onClick={(event) => {
          if (props.stopPropagation) event.stopPropagation();
          const text = props.text();
          void copyText(text).then((done) => {
            if (done) mark();
            else if (text) showToast({ variant: "error", title: i18n.t("ui.message.copyFailed") });
          });
        }}
      />
    </Tooltip>
  );
}
