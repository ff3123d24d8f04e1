import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { createEffect } from "solid-js";
import { createStore } from "solid-js/store";
import { persisted } from "../../utils/persist";

export interface SettingsState {
  general: { autoSave: boolean; releaseNotes: boolean };
  updates: { startup: boolean };
  appearance: { fontSize: number; font: string };
  keybinds: Record<string, string>;
  permissions: { autoApprove: boolean };
  notifications: { agent: boolean; permissions: boolean; errors: boolean };
  sounds: { agent: string; permissions: string; errors: string };
}

export function defaultSettings(): SettingsState {
  return {
    general: { autoSave: true, releaseNotes: true },
    updates: { startup: true },
    appearance: { fontSize: 14, font: "ibm-plex-mono" },
    keybinds: {},
    permissions: { autoApprove: false },
    notifications: { agent: true, permissions: true, errors: false },
    sounds: { agent: "staplebops-01", permissions: "staplebops-02", errors: "nope-03" },
  };
}

const monoFonts: Record<string, string[]> = {
  "ibm-plex-mono": [],
  "cascadia-code": ["Cascadia Code Nerd Font", "Cascadia Code NF", "Cascadia Mono NF"],
  "fira-code": ["Fira Code Nerd Font", "FiraMono Nerd Font", "FiraMono Nerd Font Mono"],
  hack: ["Hack Nerd Font", "Hack Nerd Font Mono"],
  inconsolata: ["Inconsolata Nerd Font", "Inconsolata Nerd Font Mono"],
  "intel-one-mono": ["Intel One Mono Nerd Font", "IntoneMono Nerd Font", "IntoneMono Nerd Font Mono"],
  iosevka: ["Iosevka Nerd Font", "Iosevka Nerd Font Mono"],
  "jetbrains-mono": [
    "JetBrains Mono Nerd Font",
    "JetBrainsMono Nerd Font Mono",
    "JetBrainsMonoNL Nerd Font",
    "JetBrainsMonoNL Nerd Font Mono",
  ],
  "meslo-lgs": ["Meslo LGS Nerd Font", "MesloLGS Nerd Font", "MesloLGM Nerd Font"],
  "roboto-mono": ["Roboto Mono Nerd Font", "RobotoMono Nerd Font", "RobotoMono Nerd Font Mono"],
  "source-code-pro": ["Source Code Pro Nerd Font", "SauceCodePro Nerd Font", "SauceCodePro Nerd Font Mono"],
  "ubuntu-mono": ["Ubuntu Mono Nerd Font", "UbuntuMono Nerd Font", "UbuntuMono Nerd Font Mono"],
};

const commonTail = [
  "ui-monospace",
  "SFMono-Regular",
  "Menlo",
  "Monaco",
  "Consolas",
  "Liberation Mono",
  "Courier New",
  "monospace",
];

const quote = (family: string) => (family.includes(" ") ? `"${family}"` : family);

/** The CSS font stack of a monospace font id; unknown ids get the default's stack. */
export function monoFontFamily(id?: string): string {
  const own = (id && monoFonts[id]) || [];
  return [...own, "IBM Plex Mono", "IBM Plex Mono Fallback", ...commonTail].map(quote).join(", ");
}

export const { provider: SettingsProvider, use: useSettings } = createSimpleContext({
  name: "Settings",
  init: () => {
    const [store, setStore, , ready] = persisted("settings.v3", createStore<SettingsState>(defaultSettings()));
    const defaults = defaultSettings();

    createEffect(() => {
      if (typeof document === "undefined") return;
      document.documentElement.style.setProperty("--font-family-mono", monoFontFamily(store.appearance?.font));
    });

    return {
      ready,
      get current() {
        return store;
      },
      general: {
        releaseNotes: () => store.general?.releaseNotes ?? defaults.general.releaseNotes,
        setReleaseNotes: (value: boolean) => setStore("general", "releaseNotes", value),
      },
      updates: {
        startup: () => store.updates?.startup ?? defaults.updates.startup,
      },
      appearance: {
        font: () => store.appearance?.font ?? defaults.appearance.font,
      },
      keybinds: {
        get: (id: string): string | undefined => store.keybinds?.[id],
      },
      notifications: {
        agent: () => store.notifications?.agent ?? defaults.notifications.agent,
        setAgent: (value: boolean) => setStore("notifications", "agent", value),
        permissions: () => store.notifications?.permissions ?? defaults.notifications.permissions,
        setPermissions: (value: boolean) => setStore("notifications", "permissions", value),
        errors: () => store.notifications?.errors ?? defaults.notifications.errors,
        setErrors: (value: boolean) => setStore("notifications", "errors", value),
      },
      sounds: {
        agent: () => store.sounds?.agent ?? defaults.sounds.agent,
        setAgent: (id: string) => setStore("sounds", "agent", id),
        permissions: () => store.sounds?.permissions ?? defaults.sounds.permissions,
        setPermissions: (id: string) => setStore("sounds", "permissions", id),
        errors: () => store.sounds?.errors ?? defaults.sounds.errors,
        setErrors: (id: string) => setStore("sounds", "errors", id),
      },
    };
  },
});
