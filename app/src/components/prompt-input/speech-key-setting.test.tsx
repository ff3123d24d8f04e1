// The speech service key's settings row against a stand-in of the shell's two commands: the key goes
// to the shell and is never shown or read back; the shell's refusal shows as it was written.
import { fireEvent, render, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";
import { PlatformProvider, type Platform } from "../../context/platform";
import { LanguageProvider } from "../../i18n";
import { SpeechKeySetting, speechKeyToSave } from "./speech-key-setting";

const $ = (selector: string) => document.body.querySelector<HTMLElement>(selector);
const input = () => $('[data-component="speech-key-setting"] input') as HTMLInputElement;

function shell(initial: string | null, refuse?: string) {
  const saved: Array<string | null> = [];
  let key = initial;
  const platform = {
    hasSpeechServiceKey: async () => key !== null,
    setSpeechServiceKey: async (next: string | null) => {
      if (refuse) throw refuse;
      saved.push(next);
      key = next || null;
    },
  } as unknown as Platform;
  render(() => (
    <PlatformProvider value={platform}>
      <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
        <SpeechKeySetting />
      </LanguageProvider>
    </PlatformProvider>
  ));
  return { saved };
}

function type(text: string) {
  fireEvent.input(input(), { target: { value: text } });
}

afterEach(() => document.body.replaceChildren());

describe("speechKeyToSave", () => {
  it.each([
    ["sk-abc", "sk-abc"],
    ["  sk-abc\n", "sk-abc"],
    ["", undefined],
    ["   ", undefined],
  ])("%j saves %j", (text, key) => expect(speechKeyToSave(text)).toBe(key));
});

describe("SpeechKeySetting", () => {
  it("saves a pasted key through the shell in a password field, then only says that one is saved", async () => {
    const { saved } = shell(null);
    expect(input().placeholder).toBe("Using the built-in key");
    expect(input().type).toBe("password");
    expect($('[data-action="speech-key-save"]')!.hasAttribute("disabled")).toBe(true);
    type("  sk-mine ");
    fireEvent.click($('[data-action="speech-key-save"]')!);
    await waitFor(() => expect(saved).toEqual(["sk-mine"]));
    await waitFor(() => expect(input().placeholder).toBe("Your own key is saved"));
    expect(input().value).toBe("");
    expect(input().disabled).toBe(true);
    expect(document.body.textContent).not.toContain("sk-mine");
  });

  it("replaces a saved key, or goes back to the built-in one", async () => {
    const { saved } = shell("sk-old");
    await waitFor(() => expect($('[data-action="speech-key-replace"]')).not.toBeNull());
    expect(input().value).toBe("");
    fireEvent.click($('[data-action="speech-key-replace"]')!);
    expect(input().disabled).toBe(false);
    type("sk-new");
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(saved).toEqual(["sk-new"]));
    await waitFor(() => expect($('[data-action="speech-key-replace"]')).not.toBeNull());
    fireEvent.click($('[data-action="speech-key-remove"]')!);
    await waitFor(() => expect(saved).toEqual(["sk-new", null]));
    await waitFor(() => expect(input().placeholder).toBe("Using the built-in key"));
    expect($('[data-action="speech-key-remove"]')).toBeNull();
  });

  it("shows the shell's refusal and keeps what was typed", async () => {
    shell(null, "The speech service key may not contain spaces or control characters.");
    await waitFor(() => expect(input().placeholder).toBe("Using the built-in key"));
    type("sk a");
    fireEvent.click($('[data-action="speech-key-save"]')!);
    await waitFor(() =>
      expect($('[data-slot="input-error"]')?.textContent).toBe(
        "The speech service key may not contain spaces or control characters.",
      ),
    );
    expect(input().value).toBe("sk a");
  });
});
