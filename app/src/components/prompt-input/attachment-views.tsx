// The attachment tiles over the editor, and the voice button and recording panel.
import { IconButton } from "@velmor/ui/src/button";
import { ImagePreview, useDialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { Tooltip } from "@velmor/ui/src/overlays";
import { For, Show, type JSX } from "solid-js";
import { usePrompt, type PromptPart } from "../../context/prompt/prompt";
import { useLanguage } from "../../i18n";
import type { createVoiceInput } from "./voice";

type ImagePart = Extract<PromptPart, { type: "image" }>;
type Voice = ReturnType<typeof createVoiceInput>;

export function AttachmentStrip(props: { onRemove: (id: string) => void }): JSX.Element {
  const prompt = usePrompt();
  const dialog = useDialog();
  const language = useLanguage();
  const images = () => prompt.current().filter((part): part is ImagePart => part.type === "image");
  return (
    <Show when={images().length > 0}>
      <div data-component="prompt-attachments">
        <For each={images()}>
          {(image) => (
            <div data-slot="attachment" data-name={image.filename} data-mime={image.mime}>
              <Show
                when={image.mime.startsWith("image/")}
                fallback={
                  <div data-slot="attachment-file">
                    <Icon name="folder" />
                  </div>
                }
              >
                <button
                  type="button"
                  data-slot="attachment-thumb"
                  aria-label={image.filename}
                  onClick={() => dialog.show(() => <ImagePreview src={image.dataUrl} alt={image.filename} />)}
                >
                  <img src={image.dataUrl} alt={image.filename} />
                </button>
              </Show>
              <button
                type="button"
                data-slot="attachment-remove"
                aria-label={language.t("prompt.attachment.remove")}
                onClick={() => props.onRemove(image.id)}
              >
                <Icon name="close-small" size="small" />
              </button>
              <span data-slot="attachment-name">{image.filename}</span>
            </div>
          )}
        </For>
      </div>
    </Show>
  );
}

export function VoiceButton(props: { voice: Voice; windows: boolean }): JSX.Element {
  return (
    <Tooltip value={props.windows ? "语音输入 (右 Alt 键)" : "语音输入"} placement="top">
      <IconButton
        icon="microphone"
        variant="ghost"
        data-action="voice"
        data-recording={props.voice.recording() ? "" : undefined}
        aria-label="语音输入"
        disabled={props.voice.transcribing()}
        onClick={() => props.voice.toggle()}
      />
    </Tooltip>
  );
}

export function VoicePanel(props: { voice: Voice }): JSX.Element {
  const keepFocus = (event: MouseEvent) => event.preventDefault();
  return (
    <Show
      when={props.voice.recording()}
      fallback={
        <div data-component="voice-transcribing" onMouseDown={keepFocus}>
          <span data-slot="voice-dot" />
          <bdi>识别中...</bdi>
        </div>
      }
    >
      <div data-component="voice-panel" onMouseDown={keepFocus}>
        <IconButton
          icon="close"
          variant="ghost"
          aria-label="取消录音"
          data-action="voice-cancel"
          onClick={() => props.voice.cancel()}
        />
        <div data-slot="voice-wave">
          <For each={props.voice.levels().slice(0, 14)}>
            {(level) => <span data-slot="voice-bar" style={{ height: `${Math.max(4, level * 18)}px` }} />}
          </For>
        </div>
        <IconButton
          icon="check-small"
          variant="ghost"
          aria-label="完成录音"
          data-action="voice-confirm"
          onClick={() => props.voice.stop()}
        />
      </div>
    </Show>
  );
}
