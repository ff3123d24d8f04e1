import { createResource, Show, type JSX } from "solid-js";

import { useLanguage } from "../../../i18n";
import { BlobIframe } from "./blob-iframe";
import { errorText, usePreviewSource } from "./preview-source";
import { readSlidesInWorker, slidesDocument } from "./slides";

export function PptPreview(props: { path: string }): JSX.Element {
  const language = useLanguage();
  const source = usePreviewSource();
  const [slides] = createResource(
    () => props.path,
    async (path) => readSlidesInWorker(await source.read(path)),
  );

  return (
    <div data-component="document-preview" data-kind="presentation">
      <Show when={slides.loading}>
        <div data-slot="status">{language.t("preview.ppt.loading") || `${language.t("common.loading")}...`}</div>
      </Show>
      <Show when={slides.error}>
        <pre data-slot="error">{errorText(slides.error)}</pre>
      </Show>
      <Show when={!slides.loading && !slides.error && slides.latest}>
        {(list) => (
          <Show
            when={list().length > 0}
            fallback={<div data-slot="status">{language.t("preview.ppt.empty") || "Presentation is empty"}</div>}
          >
            <BlobIframe html={slidesDocument(list())} class="document-preview-frame" />
          </Show>
        )}
      </Show>
    </div>
  );
}
