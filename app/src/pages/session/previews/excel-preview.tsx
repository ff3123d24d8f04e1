import { createResource, createSignal, For, Show, type JSX } from "solid-js";

import { useLanguage } from "../../../i18n";
import { BlobIframe } from "./blob-iframe";
import { errorText, usePreviewSource } from "./preview-source";
import { SPREADSHEET_LIMITS } from "./spreadsheet";
import { parseSpreadsheetInWorker } from "./spreadsheet-client";
import { sheetDocument } from "./spreadsheet-document";
import { escapeHtml } from "./escape-html";

export function ExcelPreview(props: { path: string }): JSX.Element {
  const language = useLanguage();
  const source = usePreviewSource();
  const [sheets] = createResource(
    () => props.path,
    async (path) => parseSpreadsheetInWorker(await source.read(path)),
  );
  const [selected, setSelected] = createSignal(0);
  const clippedNote = () =>
    escapeHtml(`Showing the first ${SPREADSHEET_LIMITS.rows} rows and ${SPREADSHEET_LIMITS.columns} columns.`);
  const html = () => {
    const list = sheets.latest;
    const sheet = list?.[Math.min(selected(), list.length - 1)];
    return sheet ? sheetDocument(sheet, clippedNote()) : undefined;
  };

  return (
    <div data-component="document-preview" data-kind="spreadsheet">
      <Show when={sheets.loading}>
        <div data-slot="status">{language.t("preview.excel.loading") || `${language.t("common.loading")}...`}</div>
      </Show>
      <Show when={sheets.error}>
        <pre data-slot="error">{errorText(sheets.error)}</pre>
      </Show>
      <Show when={!sheets.loading && !sheets.error && sheets.latest}>
        {(list) => (
          <Show
            when={list().length > 0}
            fallback={<div data-slot="status">{language.t("preview.excel.empty") || "Spreadsheet is empty"}</div>}
          >
            <Show when={list().length > 1}>
              <div data-slot="sheets" role="tablist">
                <For each={list()}>
                  {(sheet, index) => (
                    <button
                      type="button"
                      role="tab"
                      data-slot="sheet"
                      data-selected={index() === selected() ? "" : undefined}
                      aria-selected={index() === selected()}
                      onClick={() => setSelected(index())}
                    >
                      {sheet.name}
                    </button>
                  )}
                </For>
              </div>
            </Show>
            <BlobIframe html={html()} class="document-preview-frame" />
          </Show>
        )}
      </Show>
    </div>
  );
}
