import { createEffect, createSignal, on, onCleanup, Show, type JSX } from "solid-js"

import { diagramEditorUrl, editorEvent, loadMessage } from "./diagram-editor"
import { fileSystem, joinPath } from "./file-system"
import { errorText, usePreviewSource } from "./preview-source"

const decoder = new TextDecoder("utf-8")

function fileName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path
}

export function DrawioPreview(props: { path: string }): JSX.Element {
  const source = usePreviewSource()
  const editorUrl = diagramEditorUrl()
  const editorOrigin = new URL(editorUrl).origin
  const [text, setText] = createSignal<string>()
  const [readError, setReadError] = createSignal<string>()
  const [saveError, setSaveError] = createSignal<string>()
  const [saving, setSaving] = createSignal(false)
  const [editing, setEditing] = createSignal(false)
  let frame: HTMLIFrameElement | undefined
  let generation = 0

  createEffect(
    on(
      () => props.path,
      (path) => {
        const current = ++generation
        setText(undefined)
        setReadError(undefined)
        setSaveError(undefined)
        source.read(path).then(
          (bytes) => current === generation && setText(decoder.decode(bytes)),
          (error) => current === generation && setReadError(errorText(error) || "读取文件失败"),
        )
      },
    ),
  )

  /** Writes the diagram to the file; true when it reached the disk. */
  async function saveFile(xml: string): Promise<boolean> {
    try {
      await (await fileSystem()).writeFile(joinPath(source.directory(), props.path), new TextEncoder().encode(xml))
      setSaveError(undefined)
      return true
    } catch (error) {
      // The edit stays in the editor and in memory; the user is told the file on disk is unchanged.
      setSaveError(`无法保存到文件：${errorText(error) || "写入被拒绝"}。修改仍保留在编辑器中。`)
      return false
    }
  }

  const onMessage = (event: MessageEvent) => {
    const message = editorEvent(event, frame?.contentWindow, editorOrigin)
    if (!message) return
    if (message.event === "init") {
      frame?.contentWindow?.postMessage(loadMessage(text() ?? ""), editorOrigin)
      return
    }
    if (message.event === "exit") {
      setEditing(false)
      return
    }
    setSaving(true)
    setText(message.xml)
    void saveFile(message.xml).finally(() => setSaving(false))
  }
  window.addEventListener("message", onMessage)
  onCleanup(() => window.removeEventListener("message", onMessage))

  const title = () => (saving() ? "保存中..." : editing() ? "编辑模式" : fileName(props.path))

  return (
    <div data-component="document-preview" data-kind="drawio">
      <Show when={readError()}>{(message) => <div data-slot="error-line">{message()}</div>}</Show>
      <Show when={text() !== undefined} fallback={<div data-slot="status" data-centered="">加载中...</div>}>
        <div data-slot="diagram-header" data-editing={editing() ? "" : undefined}>
          <span data-slot="diagram-title">{title()}</span>
          <button type="button" data-slot="diagram-edit" onClick={() => setEditing(!editing())}>
            {editing() ? "退出编辑" : "编辑图表"}
          </button>
        </div>
        <Show when={saveError()}>{(message) => <div data-slot="error-line">{message()}</div>}</Show>
        <iframe ref={frame} data-slot="diagram-editor" class="document-preview-frame" src={editorUrl} title={fileName(props.path)} />
      </Show>
    </div>
  )
}
