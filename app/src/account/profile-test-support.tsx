// Test support: a dialog shown on the dialog stack inside the platform and language providers.
import { render } from "@solidjs/testing-library";
import { DialogProvider, useDialog } from "@velmor/ui/src/dialog";
import { onMount, type JSX } from "solid-js";
import { PlatformProvider, type Platform } from "../context/platform";
import { LanguageProvider } from "../i18n";

function Opener(props: { render: () => JSX.Element }) {
  const dialog = useDialog();
  onMount(() => dialog.show(props.render));
  return null;
}

export function showDialog(
  render_: () => JSX.Element,
  platform: Partial<Platform>,
  wrap: (children: JSX.Element) => JSX.Element = (children) => children,
) {
  return render(() => (
    <PlatformProvider
      value={{ platform: "desktop", version: "0.1.22", openLink: () => undefined, ...platform } as Platform}
    >
      <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
        <DialogProvider>{wrap(<Opener render={render_} />)}</DialogProvider>
      </LanguageProvider>
    </PlatformProvider>
  ));
}
