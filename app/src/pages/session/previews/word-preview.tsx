import { createSignal, onCleanup, onMount, Show, type JSX } from "solid-js";

import { useLanguage } from "../../../i18n";
import { BlobIframe } from "./blob-iframe";
import { fileSystem, joinPath } from "./file-system";
import { errorText, usePreviewSource } from "./preview-source";
import { rewriteButtonPosition, wordDocument } from "./word-document";

/** How often the file's modification time is checked for changes on disk. */
export const WORD_POLL_MS = 3000;

export function WordPreview(props: { path: string; onAddToChat?: (text: string) => void }): JSX.Element {
  const language = useLanguage();
  const source = usePreviewSource();
  const [html, setHtml] = createSignal<string>();
  const [empty, setEmpty] = createSignal(false);
  const [error, setError] = createSignal<string>();
  const [done, setDone] = createSignal(false);
  const [selection, setSelection] = createSignal<{ text: string; top: number; left: number }>();
  let rendering = false;
  let lastModified = 0;
  let alive = true;

  /** The file's modification time on disk; undefined while it cannot be looked at. */
  async function modifiedTime(): Promise<number | undefined> {
    try {
      const info = await (await fileSystem()).stat(joinPath(source.directory(), props.path));
      return info.mtime ?? 0;
    } catch {
      return undefined;
    }
  }

  async function render() {
    rendering = true;
    try {
      // Taken before the read: a change written after this point shows at the next poll.
      lastModified = (await modifiedTime()) ?? lastModified;
      if (!alive) return;
      const bytes = await source.read(props.path);
      if (!alive) return;
      if (bytes.length === 0) {
        setEmpty(true);
        setHtml(undefined);
        setError(undefined);
        return;
      }
      const document = await wordDocument(bytes);
      if (!alive) return;
      setEmpty(false);
      setHtml(document);
      setError(undefined);
    } catch (cause) {
      if (alive) setError(errorText(cause));
    } finally {
      rendering = false;
      if (alive) setDone(true);
    }
  }

  async function poll() {
    if (rendering) return;
    // A file that cannot be looked at now is checked again at the next tick.
    const modified = await modifiedTime();
    if (modified !== undefined && modified > lastModified && alive && !rendering) await render();
  }

  onMount(() => {
    void render();
    const timer = setInterval(() => void poll(), WORD_POLL_MS);
    onCleanup(() => clearInterval(timer));
  });
  onCleanup(() => (alive = false));

  const emptyText = () => language.t("word.preview.empty") || "Document is empty";
  const rewriteText = () => language.t("word.preview.aiRewrite") || "AI Rewrite";

  return (
    <div data-component="document-preview" data-kind="word">
      <Show when={!done()}>
        <div data-slot="status">{language.t("common.loading")}...</div>
      </Show>
      <Show when={error()}>{(text) => <pre data-slot="error">{text()}</pre>}</Show>
      <Show when={done() && empty()}>
        <div data-slot="status">{emptyText()}</div>
      </Show>
      <BlobIframe
        html={html()}
        class="document-preview-frame"
        onTextSelect={(text, rect) => setSelection({ text, ...rewriteButtonPosition(rect, window.innerHeight) })}
        onTextClear={() => setSelection(undefined)}
      />
      <Show when={selection()}>
        {(chosen) => (
          <button
            type="button"
            data-slot="rewrite"
            style={{ top: `${chosen().top}px`, left: `${chosen().left}px` }}
            onClick={() => {
              props.onAddToChat?.(chosen().text);
              setSelection(undefined);
            }}
          >
            <span aria-hidden="true">✨</span>
            {rewriteText()}
          </button>
        )}
      </Show>
    </div>
  );
}
