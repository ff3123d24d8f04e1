// PLACEHOLDER until the error page lands: the caught error's text and a restart button.
import { usePlatform } from "../context/platform";

export function ErrorPage(props: { error: unknown }) {
  const platform = usePlatform();
  const text = () => (props.error instanceof Error ? props.error.message : String(props.error ?? "Unknown error"));
  return (
    <div data-component="error-page" class="flex h-dvh flex-col items-center justify-center gap-4 p-6">
      <pre data-slot="error" class="whitespace-pre-wrap break-words font-mono">{text()}</pre>
      <button type="button" data-component="button" data-variant="primary" onClick={() => void platform.restart()}>
        Restart
      </button>
    </div>
  );
}
