import { createResource, onCleanup, Show, type JSX } from "solid-js"

import { useLanguage } from "../../../i18n"
import { errorText, usePreviewSource } from "./preview-source"

export function PdfPreview(props: { path: string }): JSX.Element {
  const language = useLanguage()
  const source = usePreviewSource()
  let current: string | undefined
  const release = () => {
    if (current) URL.revokeObjectURL(current)
    current = undefined
  }
  const [url] = createResource(
    () => props.path,
    async (path) => {
      const bytes = await source.read(path)
      release()
      if (bytes.length === 0) return ""
      current = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }))
      return current
    },
  )
  onCleanup(release)

  return (
    <div data-component="document-preview" data-kind="pdf">
      <Show when={url.loading}>
        <div data-slot="status">{language.t("preview.pdf.loading") || `${language.t("common.loading")}...`}</div>
      </Show>
      <Show when={url.error}>
        <pre data-slot="error">{errorText(url.error)}</pre>
      </Show>
      <Show when={!url.loading && !url.error && url.latest !== undefined}>
        <Show when={url.latest} fallback={<div data-slot="status">PDF file is empty</div>}>
          {(src) => (
            // WebKit's own PDF viewer draws the document. It cannot read its blob from a sandboxed
            // frame's opaque origin; the viewer runs none of the document's scripts.
            <iframe data-slot="pdf" class="document-preview-frame" src={src()} title={props.path} />
          )}
        </Show>
      </Show>
    </div>
  )
}
