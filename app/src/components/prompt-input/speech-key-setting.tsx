// The settings row of the speech service key. The shell keeps the key; the page sends a new one and
// learns only whether a key of the user's own is saved, so the key is never shown again.
import { Button } from "@velmor/ui/src/button";
import { TextField } from "@velmor/ui/src/controls";
import { showToast } from "@velmor/ui/src/toast";
import { createSignal, onMount, Show, type JSX } from "solid-js";
import { usePlatform } from "../../context/platform";
import { useLanguage } from "../../i18n";

/** What the field holds, ready to save: blanks around a pasted key are dropped; nothing to save is undefined. */
export function speechKeyToSave(text: string): string | undefined {
  const key = text.trim();
  return key ? key : undefined;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ""));

export function SpeechKeySetting(): JSX.Element {
  const platform = usePlatform();
  const language = useLanguage();
  const [own, setOwn] = createSignal(false);
  let saved = false;
  // A save made before the first answer arrives is the newer truth.
  onMount(
    () =>
      void platform.hasSpeechServiceKey?.().then(
        (value) => !saved && setOwn(value),
        () => undefined,
      ),
  );
  const [editing, setEditing] = createSignal(false);
  const [text, setText] = createSignal("");
  const [error, setError] = createSignal<string>();
  const [busy, setBusy] = createSignal(false);
  const open = () => editing() || !own();

  async function save(key: string | null) {
    if (!platform.setSpeechServiceKey) return;
    setBusy(true);
    setError(undefined);
    try {
      await platform.setSpeechServiceKey(key);
      saved = true;
      setOwn(key !== null);
      setText("");
      setEditing(false);
      if (key !== null) showToast({ variant: "success", title: language.t("settings.voice.key.saved") });
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  }

  const submit = () => {
    const key = speechKeyToSave(text());
    if (key) void save(key);
  };

  return (
    <div
      data-component="speech-key-setting"
      data-own={own() ? "" : undefined}
      class="flex flex-col items-end gap-1.5"
      style={{ width: "280px", "margin-left": "auto" }}
    >
      <div class="w-full">
        <TextField
          {...({ type: "password", autocomplete: "off", spellcheck: false } as object)}
          class="w-full"
          label={language.t("settings.voice.key.title")}
          hideLabel
          value={text()}
          onChange={(value) => {
            setText(value);
            setError(undefined);
          }}
          onKeyDown={(event) => event.key === "Enter" && submit()}
          disabled={!open() || busy()}
          placeholder={language.t(
            own() ? "settings.voice.key.placeholder.own" : "settings.voice.key.placeholder.builtIn",
          )}
          validationState={error() ? "invalid" : undefined}
          error={error()}
        />
      </div>
      <div class="flex gap-2">
        <Show when={own()}>
          <Button
            size="small"
            variant="ghost"
            data-action="speech-key-remove"
            disabled={busy()}
            onClick={() => void save(null)}
          >
            {language.t("settings.voice.key.remove")}
          </Button>
        </Show>
        <Show
          when={open()}
          fallback={
            <Button size="small" data-action="speech-key-replace" onClick={() => setEditing(true)}>
              {language.t("settings.voice.key.replace")}
            </Button>
          }
        >
          <Button
            size="small"
            data-action="speech-key-save"
            disabled={busy() || !speechKeyToSave(text())}
            onClick={submit}
          >
            {language.t("settings.voice.key.save")}
          </Button>
        </Show>
      </div>
    </div>
  );
}
