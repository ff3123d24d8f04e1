import { Match, Switch, type JSX } from "solid-js";

import { DrawioPreview } from "./drawio-preview";
import { ExcelPreview } from "./excel-preview";
import { PdfPreview } from "./pdf-preview";
import { PptPreview } from "./ppt-preview";
import { WordPreview } from "./word-preview";
import "./previews.css";

export { BlobIframe } from "./blob-iframe";
export { readFileBytes } from "./read-file-bytes";
export { escapeHtml } from "./escape-html";
export { WordPreview, ExcelPreview, PptPreview, PdfPreview, DrawioPreview };

/** Which document preview a file tab body shows for a file name. */
export type PreviewKind = "word" | "spreadsheet" | "presentation" | "pdf" | "drawio";

const KINDS: ReadonlyArray<readonly [suffix: string, kind: PreviewKind]> = [
  [".drawio.xml", "drawio"],
  [".drawio", "drawio"],
  [".docx", "word"],
  [".doc", "word"],
  [".xlsx", "spreadsheet"],
  [".xls", "spreadsheet"],
  [".pptx", "presentation"],
  [".ppt", "presentation"],
  [".pdf", "pdf"],
];

/**
 * The preview kind for a path, or undefined when the file is shown some other way. Word, spreadsheet,
 * presentation and PDF previews are for files the File service loads as binary; a diagram is
 * previewed whatever its content.
 */
export function previewKind(path: string): PreviewKind | undefined {
  const lower = path.toLowerCase();
  for (const [suffix, kind] of KINDS) if (lower.endsWith(suffix)) return kind;
  return undefined;
}

export type DocumentPreviewProps = {
  /** Project-relative path of the file. */
  path: string;
  kind: PreviewKind;
  /** Word previews: hands a text selection to the prompt. */
  onAddToChat?: (text: string) => void;
};

/** The body of a file tab for a document; reads the file itself with the open folder's services. */
export function DocumentPreview(props: DocumentPreviewProps): JSX.Element {
  return (
    <Switch>
      <Match when={props.kind === "word"}>
        <WordPreview path={props.path} onAddToChat={props.onAddToChat} />
      </Match>
      <Match when={props.kind === "spreadsheet"}>
        <ExcelPreview path={props.path} />
      </Match>
      <Match when={props.kind === "presentation"}>
        <PptPreview path={props.path} />
      </Match>
      <Match when={props.kind === "pdf"}>
        <PdfPreview path={props.path} />
      </Match>
      <Match when={props.kind === "drawio"}>
        <DrawioPreview path={props.path} />
      </Match>
    </Switch>
  );
}
