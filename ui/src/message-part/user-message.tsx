import { createEffect, createMemo, createSignal, For, on, onCleanup, Show, type JSX } from "solid-js";

import { useDialog } from "../dialog/dialog-stack";
import { ImagePreview } from "../dialog/image-preview";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon/icon";
import { MorphChevron } from "../overlays/select";
import { CopyButton } from "./copy-button";
import { HighlightedText } from "./highlighted-text";
import {
  isAgentPart,
  isAttachment,
  isFilePart,
  isTextPart,
  type FilePart,
  type MessagePart,
  type UserMessage,
} from "./types";

/** What a user message shows: its typed text (never synthetic text), attachment tiles and mentions. */
export function userMessageContent(parts: readonly MessagePart[]) {
  const text = parts.find((part) => isTextPart(part) && !part.synthetic);
  const attachments = parts.filter((part): part is FilePart => isAttachment(part));
  const mentions = parts.filter(
    (part): part is FilePart => isFilePart(part) && !isAttachment(part) && part.source?.text?.start !== undefined,
  );
  return {
    text: isTextPart(text) ? (text.text ?? "") : "",
    attachments,
    mentions,
    agents: parts.filter(isAgentPart),
  };
}

// The clipped text counts as cut off only when it hides more than rounding noise.
const clipTolerancePx = 2;

function AttachmentTile(props: { part: FilePart }): JSX.Element {
  const i18n = useI18n();
  const dialog = useDialog();
  const isImage = () => props.part.mime.startsWith("image/");
  const imageUrl = () => (isImage() ? props.part.url : undefined);
  return (
    <div
      data-slot="user-message-attachment"
      data-type={isImage() ? "image" : "file"}
      data-clickable={imageUrl() ? "" : undefined}
      onClick={() => {
        const src = imageUrl();
        if (src) dialog.show(() => <ImagePreview src={src} alt={props.part.filename} />);
      }}
    >
      <Show when={imageUrl()} fallback={<Icon name="folder" />}>
        {(src) => <img src={src()} alt={props.part.filename ?? i18n.t("ui.message.attachment.alt")} />}
      </Show>
    </div>
  );
}

export interface UserMessageProps {
  message: UserMessage;
  parts: readonly MessagePart[];
}

/** The user's bubble: attachments, the text with highlighted mentions, expand and copy. */
export function UserMessageDisplay(props: UserMessageProps): JSX.Element {
  const i18n = useI18n();
  const content = createMemo(() => userMessageContent(props.parts));
  const [expanded, setExpanded] = createSignal(false);
  const [canExpand, setCanExpand] = createSignal(false);
  let textBlock: HTMLDivElement | undefined;

  const measure = () => {
    if (!textBlock || expanded()) return;
    setCanExpand(textBlock.scrollHeight - textBlock.clientHeight > clipTolerancePx);
  };
  // The observer reports the first size after the frame's own layout, so a message shown (a whole
  // session of them on a switch) forces no layout of its own; a changed text may keep the clipped
  // height, so it is measured again.
  createEffect(
    on(
      () => content().text,
      () => queueMicrotask(measure),
      { defer: typeof ResizeObserver !== "undefined" },
    ),
  );
  const observeText = (element: HTMLDivElement) => {
    textBlock = element;
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    onCleanup(() => observer.disconnect());
  };
  const toggle = () => {
    if (canExpand()) setExpanded((value) => !value);
  };

  return (
    <div
      data-component="user-message"
      data-expanded={expanded() ? "" : undefined}
      data-can-expand={canExpand() ? "" : undefined}
    >
      <Show when={content().attachments.length > 0}>
        <div data-slot="user-message-attachments">
          <For each={content().attachments}>{(part) => <AttachmentTile part={part} />}</For>
        </div>
      </Show>
      <Show when={content().text}>
        <div data-slot="user-message-text" dir="auto" onClick={toggle}>
          <div data-slot="user-message-text-body" ref={observeText}>
            <HighlightedText text={content().text} references={content().mentions} agents={content().agents} />
          </div>
          <button
            type="button"
            data-slot="user-message-expand"
            aria-label={i18n.t(expanded() ? "ui.message.collapse" : "ui.message.expand")}
            onClick={(event) => {
              event.stopPropagation();
              toggle();
            }}
          >
            <MorphChevron open={expanded()} />
          </button>
          <div data-slot="user-message-copy-wrapper">
            <CopyButton text={() => content().text} stopPropagation />
          </div>
        </div>
      </Show>
    </div>
  );
}
