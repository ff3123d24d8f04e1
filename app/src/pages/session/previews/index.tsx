import type { JSX } from "solid-js"

/** Which document preview a file tab body shows for a file name. */
export type PreviewKind = "word" | "spreadsheet" | "presentation" | "pdf" | "drawio"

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
]

/** The preview kind for a path, or undefined when the file is shown some other way. */
export function previewKind(path: string): PreviewKind | undefined {
  const lower = path.toLowerCase()
  for (const [suffix, kind] of KINDS) if (lower.endsWith(suffix)) return kind
  return undefined
}

export type DocumentPreviewProps = {
  /** Project-relative path of the file. */
  path: string
  kind: PreviewKind
  /** Word previews: hands a text selection to the prompt. */
  onAddToChat?: (text: string) => void
}

export function DocumentPreview(props: DocumentPreviewProps): JSX.Element {
  return <div class="document-preview" data-kind={props.kind} data-path={props.path} />
}
