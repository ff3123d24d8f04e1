import { Dialog as Kobalte } from "@kobalte/core/dialog";
import type { JSX } from "solid-js";

import { IconButton } from "../button/button";
import { useI18n } from "../i18n/context";

/** A full-size image shown through the dialog stack. */
export function ImagePreview(props: { src: string; alt?: string }): JSX.Element {
  const i18n = useI18n();
  return (
    <div data-component="image-preview">
      <div data-slot="image-preview-container">
        <Kobalte.Content data-slot="image-preview-content">
          <div data-slot="image-preview-header">
            <Kobalte.CloseButton
              as={IconButton}
              icon="close"
              variant="ghost"
              data-slot="image-preview-close"
              aria-label={i18n.t("ui.common.close")}
            />
          </div>
          <div data-slot="image-preview-body">
            <img data-slot="image-preview-image" src={props.src} alt={props.alt ?? i18n.t("ui.imagePreview.alt")} />
          </div>
        </Kobalte.Content>
      </div>
    </div>
  );
}
