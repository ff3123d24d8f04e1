import { createEffect, createSignal, on, onCleanup, Show, type JSX } from "solid-js";

import {
  DIAGRAM_EDITOR_SANDBOX,
  diagramEditorUrl,
  editorEvent,
  giveEditorConsent,
  hasEditorConsent,
  loadMessage,
} from "./diagram-editor";
import { fileSystem, joinPath } from "./file-system";
import { errorText, usePreviewSource } from "./preview-source";

const decoder = new TextDecoder("utf-8");

/** WebKit passes a click's gesture on to timers of up to a second. */
const GESTURE_LAPSE_MS = 1100;

function fileName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

export function DrawioPreview(props: { path: string }): JSX.Element {
  const source = usePreviewSource();
  const editorUrl = diagramEditorUrl();
  const editorOrigin = new URL(editorUrl).origin;
  const [text, setText] = createSignal<string>();
  const [readError, setReadError] = createSignal<string>();
  const [saveError, setSaveError] = createSignal<string>();
  const [saving, setSaving] = createSignal(false);
  const [editing, setEditing] = createSignal(false);
  // The editor is another site's page: nothing is loaded from it, nor sent to it, before the user agrees.
  const [consented, setConsented] = createSignal(hasEditorConsent(editorOrigin));
  const editorHost = new URL(editorUrl).host;
  let frame: HTMLIFrameElement | undefined;
  let generation = 0;

  createEffect(
    on(
      () => props.path,
      (path) => {
        const current = ++generation;
        setText(undefined);
        setReadError(undefined);
        setSaveError(undefined);
        source.read(path).then(
          (bytes) => current === generation && setText(decoder.decode(bytes)),
          (error) => current === generation && setReadError(errorText(error) || "读取文件失败"),
        );
      },
    ),
  );

  /** Writes the diagram to the file; true when it reached the disk. */
  async function saveFile(xml: string): Promise<boolean> {
    try {
      await (await fileSystem()).writeFile(joinPath(source.directory(), props.path), new TextEncoder().encode(xml));
      setSaveError(undefined);
      return true;
    } catch (error) {
      // The edit stays in the editor and in memory; the user is told the file on disk is unchanged.
      setSaveError(`无法保存到文件：${errorText(error) || "写入被拒绝"}。修改仍保留在编辑器中。`);
      return false;
    }
  }

  const onMessage = (event: MessageEvent) => {
    const message = editorEvent(event, frame?.contentWindow, editorOrigin);
    if (!message) return;
    if (message.event === "init") {
      if (consented()) frame?.contentWindow?.postMessage(loadMessage(text() ?? ""), editorOrigin);
      return;
    }
    if (message.event === "exit") {
      setEditing(false);
      return;
    }
    setSaving(true);
    setText(message.xml);
    void saveFile(message.xml).finally(() => setSaving(false));
  };
  window.addEventListener("message", onMessage);
  onCleanup(() => window.removeEventListener("message", onMessage));

  const title = () => (saving() ? "保存中..." : editing() ? "编辑模式" : fileName(props.path));

  return (
    <div data-component="document-preview" data-kind="drawio">
      <Show when={readError()}>{(message) => <div data-slot="error-line">{message()}</div>}</Show>
      <Show
        when={text() !== undefined}
        fallback={
          <div data-slot="status" data-centered="" dir="auto">
            加载中...
          </div>
        }
      >
        <div data-slot="diagram-header" data-editing={editing() ? "" : undefined}>
          <span data-slot="diagram-title" dir="auto">
            {title()}
          </span>
          <Show when={consented()}>
            <button type="button" data-slot="diagram-edit" onClick={() => setEditing(!editing())}>
              {editing() ? "退出编辑" : "编辑图表"}
            </button>
          </Show>
        </div>
        <Show when={saveError()}>{(message) => <div data-slot="error-line">{message()}</div>}</Show>
        <Show
          when={consented()}
          fallback={
            <div data-slot="diagram-consent" role="group" aria-label="第三方图表编辑器">
              <p data-slot="diagram-consent-text">
                图表在第三方网页 <strong data-slot="diagram-consent-host">{editorHost}</strong>{" "}
                的编辑器中显示和编辑。打开编辑器会把这个文件的内容发送到该网页。
              </p>
              <button
                type="button"
                data-slot="diagram-consent-accept"
                onClick={() => {
                  giveEditorConsent(editorOrigin);
                  // The shell opens a web address that a click navigates to in the browser; the
                  // frame is made after the click's gesture has lapsed, so it loads in place.
                  setTimeout(() => setConsented(true), GESTURE_LAPSE_MS);
                }}
              >
                打开编辑器
              </button>
            </div>
          }
        >
          <iframe
            ref={frame}
            data-slot="diagram-editor"
            class="document-preview-frame"
            src={editorUrl}
            sandbox={DIAGRAM_EDITOR_SANDBOX}
            referrerPolicy="no-referrer"
            title={fileName(props.path)}
          />
        </Show>
      </Show>
    </div>
  );
}
