import { createResource, onCleanup, Show, type JSX } from "solid-js";

import { useLanguage } from "../../../i18n";
import { isPdfFrameReady, PDF_FRAME_SANDBOX, PDF_FRAME_URL, sendPdf } from "./pdf-frame";
import { errorText, usePreviewSource } from "./preview-source";

export function PdfPreview(props: { path: string }): JSX.Element {
  const language = useLanguage();
  const source = usePreviewSource();
  const [bytes] = createResource(
    () => props.path,
    (path) => source.read(path),
  );

  return (
    <div data-component="document-preview" data-kind="pdf">
      <Show when={bytes.loading}>
        <div data-slot="status">{language.t("preview.pdf.loading") || `${language.t("common.loading")}...`}</div>
      </Show>
      <Show when={bytes.error}>
        <pre data-slot="error">{errorText(bytes.error)}</pre>
      </Show>
      <Show when={!bytes.loading && !bytes.error && bytes.latest !== undefined}>
        <Show
          when={bytes.latest?.length ? bytes.latest : undefined}
          keyed
          fallback={<div data-slot="status">PDF file is empty</div>}
        >
          {(document) => <PdfFrame bytes={document} title={props.path} />}
        </Show>
      </Show>
    </div>
  );
}

/** One document in the PDF frame; a new document gets a new frame. */
function PdfFrame(props: { bytes: Uint8Array; title: string }): JSX.Element {
  let frame: HTMLIFrameElement | undefined;
  const onMessage = (event: MessageEvent) => {
    const target = frame?.contentWindow;
    if (target && isPdfFrameReady(event, target)) sendPdf(target, props.bytes);
  };
  window.addEventListener("message", onMessage);
  onCleanup(() => window.removeEventListener("message", onMessage));
  return (
    <iframe
      ref={frame}
      data-slot="pdf"
      class="document-preview-frame"
      sandbox={PDF_FRAME_SANDBOX}
      src={PDF_FRAME_URL}
      title={props.title}
    />
  );
}
