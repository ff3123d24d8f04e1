import { createMemo, onCleanup, Show, type JSX } from "solid-js";

import { FRAME_SANDBOX, frameDocument, frameMessage, type SelectionRect } from "./frame-html";

export type BlobIframeProps = {
  html: string | undefined;
  class?: string;
  style?: JSX.CSSProperties;
  onTextSelect?: (text: string, rect: SelectionRect) => void;
  onTextClear?: () => void;
};

/** A complete HTML document shown in a sandboxed frame from a blob URL, reporting text selections. */
export function BlobIframe(props: BlobIframeProps): JSX.Element {
  let frame: HTMLIFrameElement | undefined;
  const url = createMemo<string | undefined>((previous) => {
    if (previous) URL.revokeObjectURL(previous);
    if (!props.html) return undefined;
    const html = frameDocument(props.html, window.location.origin);
    return URL.createObjectURL(new Blob([html], { type: "text/html;charset=utf-8" }));
  });
  onCleanup(() => {
    const last = url();
    if (last) URL.revokeObjectURL(last);
  });

  const onMessage = (event: MessageEvent) => {
    const message = frameMessage(event, frame?.contentWindow);
    if (!message || !frame) return;
    if (message.type === "blob-iframe-clear") return props.onTextClear?.();
    const box = frame.getBoundingClientRect();
    const rect = message.rect;
    props.onTextSelect?.(message.text, {
      top: rect.top + box.top,
      bottom: rect.bottom + box.top,
      left: rect.left + box.left,
      right: rect.right + box.left,
    });
  };
  window.addEventListener("message", onMessage);
  onCleanup(() => window.removeEventListener("message", onMessage));

  return (
    <Show when={url()}>
      {(src) => (
        <iframe
          ref={frame}
          data-component="blob-iframe"
          class={props.class}
          style={props.style}
          src={src()}
          sandbox={FRAME_SANDBOX}
          referrerPolicy="no-referrer"
        />
      )}
    </Show>
  );
}
