import { Switch } from "@velmor/ui/src/controls";
import { Dialog } from "@velmor/ui/src/dialog";
import { Icon } from "@velmor/ui/src/icon";
import { Select } from "@velmor/ui/src/overlays";
import { SOUND_OPTIONS, type SoundOption } from "@velmor/ui/src/sounds";
import { useTheme } from "@velmor/ui/src/theme";
import { For, Show, type JSX } from "solid-js";
import { useSettings } from "../context/settings/settings";
import { useLanguage } from "../i18n";
import { playDemoSound } from "./demo-sound";
import { SpeechKeySetting } from "../components/prompt-input/speech-key-setting";

export function SettingsRow(props: { title: string; description: string; last?: boolean; children: JSX.Element }) {
  return (
    <div
      data-component="settings-row"
      class="flex flex-wrap items-center justify-between gap-3"
      style={{ padding: "14px 18px" }}
      classList={{ "border-b border-border-weak-base": !props.last }}
    >
      <div class="flex min-w-0 flex-col gap-0.5">
        <span style={{ "font-size": "13.5px", "font-weight": 500 }}>{props.title}</span>
        <span class="text-text-weak" style={{ "font-size": "12px" }}>
          <bdi>{props.description}</bdi>
        </span>
      </div>
      {props.children}
    </div>
  );
}

function Section(props: { icon: JSX.Element; title: string; children: JSX.Element }) {
  return (
    <section class="flex flex-col gap-2">
      <h3
        class="flex items-center gap-1.5 text-text-interactive-base"
        style={{ "font-size": "13px", "font-weight": 600 }}
      >
        {props.icon}
        {props.title}
      </h3>
      <div class="rounded-xl border border-border-weak-base shadow-xs" style={{ "border-radius": "12px" }}>
        {props.children}
      </div>
    </section>
  );
}

const line = (d: string) => (
  <svg
    viewBox="0 0 20 20"
    width="14"
    height="14"
    fill="none"
    stroke="currentColor"
    stroke-width="1.5"
    stroke-linecap="round"
    aria-hidden="true"
  >
    <path d={d} />
  </svg>
);
const sunIcon = line(
  "M10 13a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM10 2.5v1.5M10 16v1.5M2.5 10H4M16 10h1.5M4.7 4.7l1 1M14.3 14.3l1 1M4.7 15.3l1-1M14.3 5.7l1-1",
);
const bellIcon = line("M5 13.5V9a5 5 0 0 1 10 0v4.5l1.5 1.5h-13zM8.5 17h3");
const micIcon = line(
  "M10 2.5a2.5 2.5 0 0 0-2.5 2.5v5a2.5 2.5 0 0 0 5 0V5A2.5 2.5 0 0 0 10 2.5zM5 9.5a5 5 0 0 0 10 0M10 14.5v3",
);
const speakerIcon = line("M3.5 8h3l4-3.5v11l-4-3.5h-3zM13.5 7.5a3.5 3.5 0 0 1 0 5M15.5 5.5a6.5 6.5 0 0 1 0 9");

function ThemeTile(props: { scheme: "light" | "dark"; label: string; chosen: boolean; onChoose: () => void }) {
  const light = props.scheme === "light";
  return (
    <button
      type="button"
      data-scheme={props.scheme}
      aria-pressed={props.chosen}
      class="flex flex-col items-center gap-1"
      onClick={props.onChoose}
    >
      <div
        class="relative overflow-hidden rounded-md"
        style={{
          width: "72px",
          height: "48px",
          border: props.chosen
            ? "2px solid var(--border-interactive-base, #6366f1)"
            : "1.5px solid var(--border-weak-base, #ddd)",
          background: light ? "#ffffff" : "#0f0f12",
        }}
      >
        <div class="absolute inset-y-0 left-0" style={{ width: "18px", background: light ? "#f3f4f6" : "#1c1c22" }} />
        <div
          class="absolute rounded"
          style={{ left: "24px", top: "8px", width: "36px", height: "4px", background: light ? "#6366f1" : "#818cf8" }}
        />
        <Show when={props.chosen}>
          <span
            class="absolute bottom-0.5 right-0.5 flex items-center justify-center rounded-full text-white"
            style={{ width: "14px", height: "14px", background: "var(--border-interactive-base, #6366f1)" }}
          >
            <Icon name="check" size="small" />
          </span>
        </Show>
      </div>
      <span
        style={{
          "font-size": "11px",
          "font-weight": props.chosen ? 500 : 400,
          color: props.chosen ? "var(--text-interactive-base)" : "var(--text-weak)",
        }}
      >
        {props.label}
      </span>
    </button>
  );
}

function SoundSelect(props: { action: string; current: string; onChange: (id: string) => void }) {
  const language = useLanguage();
  return (
    <div data-action={props.action}>
      <Select<SoundOption>
        options={[...SOUND_OPTIONS]}
        current={SOUND_OPTIONS.find((option) => option.id === props.current)}
        value={(option) => option.id}
        label={(option) => language.t(option.label)}
        variant="secondary"
        size="small"
        triggerVariant="settings"
        onHighlight={(option) => playDemoSound(option.src)}
        onSelect={(option) => {
          if (!option) return;
          props.onChange(option.id);
          playDemoSound(option.src);
        }}
      />
    </div>
  );
}

export function SettingsGeneral() {
  const language = useLanguage();
  const settings = useSettings();
  const theme = useTheme();
  return (
    <div
      data-component="settings-general"
      class="flex flex-col overflow-y-auto pb-6"
      style={{ padding: "0 28px 24px" }}
    >
      <header class="flex items-center gap-3 py-5">
        <span
          class="flex items-center justify-center rounded-lg bg-surface-raised-base"
          style={{ width: "36px", height: "36px" }}
        >
          <Icon name="settings-gear" />
        </span>
        <h2 style={{ "font-size": "18px", "font-weight": 600 }}>{language.t("settings.tab.general")}</h2>
      </header>
      <div class="flex flex-col" style={{ gap: "24px" }}>
        <Section icon={sunIcon} title={language.t("settings.general.section.appearance")}>
          <SettingsRow
            title={language.t("settings.appearance.title")}
            description={language.t("settings.appearance.description")}
            last
          >
            <div data-action="settings-appearance" class="flex gap-3">
              <For each={["light", "dark"] as const}>
                {(scheme) => (
                  <ThemeTile
                    scheme={scheme}
                    label={language.t(`settings.appearance.${scheme}`)}
                    chosen={theme.mode() === scheme}
                    onChoose={() => theme.setColorScheme(scheme)}
                  />
                )}
              </For>
            </div>
          </SettingsRow>
        </Section>
        <Section icon={bellIcon} title={language.t("settings.general.section.notifications")}>
          <For each={["agent", "permissions", "errors"] as const}>
            {(kind, index) => (
              <SettingsRow
                title={language.t(`settings.general.notifications.${kind}.title`)}
                description={language.t(`settings.general.notifications.${kind}.description`)}
                last={index() === 2}
              >
                <div data-action={`settings-notifications-${kind}`}>
                  <Switch
                    checked={settings.notifications[kind]()}
                    onChange={(value) =>
                      kind === "agent"
                        ? settings.notifications.setAgent(value)
                        : kind === "permissions"
                          ? settings.notifications.setPermissions(value)
                          : settings.notifications.setErrors(value)
                    }
                  />
                </div>
              </SettingsRow>
            )}
          </For>
        </Section>
        <Section icon={speakerIcon} title={language.t("settings.general.section.sounds")}>
          <For each={["agent", "permissions", "errors"] as const}>
            {(kind, index) => (
              <SettingsRow
                title={language.t(`settings.general.sounds.${kind}.title`)}
                description={language.t(`settings.general.sounds.${kind}.description`)}
                last={index() === 2}
              >
                <SoundSelect
                  action={`settings-sounds-${kind}`}
                  current={settings.sounds[kind]()}
                  onChange={(id) =>
                    kind === "agent"
                      ? settings.sounds.setAgent(id)
                      : kind === "permissions"
                        ? settings.sounds.setPermissions(id)
                        : settings.sounds.setErrors(id)
                  }
                />
              </SettingsRow>
            )}
          </For>
        </Section>
        <Section icon={micIcon} title={language.t("settings.general.section.voice")}>
          <SettingsRow
            title={language.t("settings.voice.key.title")}
            description={language.t("settings.voice.key.description")}
            last
          >
            <SpeechKeySetting />
          </SettingsRow>
        </Section>
      </div>
    </div>
  );
}

export function DialogSettings() {
  return (
    <Dialog size="large" transition>
      <SettingsGeneral />
    </Dialog>
  );
}
