import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { useDialog } from "@velmor/ui/src/dialog";
import { createEffect, createMemo, createSignal, onCleanup, untrack } from "solid-js";
import { createStore } from "solid-js/store";
import { useSettings } from "../context/settings/settings";
import { Persist, persisted } from "../utils/persist";
import {
  buildKeyMap,
  countUse,
  frequentCommands,
  liveOptions,
  paletteId,
  paletteDefault,
  paletteSignatures,
  resolveBinding,
  type CatalogEntry,
  type CommandOption,
  type CommandSource,
  type Usage,
} from "./catalog";
import { formatKeybind, isApplePlatform, signatureFromEvent } from "./keybind";

export type { CommandOption, CommandSource };

export const { provider: CommandProvider, use: useCommand } = createSimpleContext({
  name: "Command",
  init: () => {
    const settings = useSettings();
    const dialog = useDialog();
    const apple = isApplePlatform();
    const [registrations, setRegistrations] = createSignal<Array<() => CommandOption[]>>([]);
    const [catalog, setCatalog, , catalogReady] = persisted(
      Persist.global("command.catalog.v1"),
      createStore<{ value: Record<string, CatalogEntry> }>({ value: {} }),
    );
    const [usage, setUsage, , usageReady] = persisted(
      Persist.global("command-usage.v1"),
      createStore<{ value: Record<string, Usage> }>({ value: {} }),
    );

    const options = createMemo(() => liveOptions(registrations().map((read) => read())));
    const stored = (id: string) => settings.keybinds.get(id);
    const keyMap = createMemo(() => buildKeyMap(options(), stored, apple));
    const palette = createMemo(() => paletteSignatures(stored(paletteId), apple));

    createEffect(() => {
      const list = options();
      if (!catalogReady()) return;
      untrack(() => {
        // Every changed entry goes into the store in one update: each update of a persisted store
        // serialises the whole catalog and sends it to the store file, and a language switch
        // changes the title of every command in the click that makes it.
        const changed: Record<string, CatalogEntry> = {};
        let any = false;
        for (const option of list) {
          const entry: CatalogEntry = {
            title: option.title,
            description: option.description,
            category: option.category,
            keybind: option.keybind,
            slash: option.slash,
          };
          if (JSON.stringify(catalog.value[option.id]) === JSON.stringify(entry)) continue;
          changed[option.id] = entry;
          any = true;
        }
        if (any) setCatalog("value", changed);
      });
    });

    function trigger(id: string, source?: CommandSource) {
      const option = options().find((item) => item.id === id);
      if (!option) return;
      if (usageReady()) setUsage("value", id, countUse(usage.value, id, Date.now()));
      option.onSelect?.(source);
    }

    const show = () => trigger("file.open", "palette");

    const onKeyDown = (event: KeyboardEvent) => {
      // A dialog whose exit is playing is closed already: a binding pressed right after it counts.
      const open = dialog.active();
      if (open && !open.closing()) return;
      const sig = signatureFromEvent(event);
      if (palette().has(sig)) {
        event.preventDefault();
        show();
        return;
      }
      const option = keyMap().get(sig);
      if (!option) return;
      event.preventDefault();
      option.onSelect?.("keybind");
    };
    document.addEventListener("keydown", onKeyDown);
    onCleanup(() => document.removeEventListener("keydown", onKeyDown));

    return {
      ready: () => catalogReady() && usageReady(),
      register(read: () => CommandOption[]) {
        setRegistrations((list) => [read, ...list]);
        onCleanup(() => setRegistrations((list) => list.filter((item) => item !== read)));
      },
      trigger,
      show,
      /** True for the palette's shortcut: a terminal holding the keyboard lets it through to the page. */
      isPaletteKey: (event: KeyboardEvent) => palette().has(signatureFromEvent(event)),
      /** True when the key runs one of the live commands through its key binding. */
      isCommandKey: (event: KeyboardEvent) => keyMap().has(signatureFromEvent(event)),
      keybind(id: string): string {
        if (id === paletteId)
          return formatKeybind(resolveBinding(stored(paletteId), undefined) ?? paletteDefault, apple);
        const option = options().find((item) => item.id === id);
        if (option) return formatKeybind(resolveBinding(stored(id), option.keybind), apple);
        const entry = catalog.value[id];
        if (entry) return formatKeybind(resolveBinding(stored(id), entry.keybind), apple);
        return "";
      },
      options: () =>
        options().map((option) => ({ ...option, keybind: resolveBinding(stored(option.id), option.keybind) })),
      catalog: () => Object.entries(catalog.value).map(([id, entry]) => ({ id, ...entry })),
      frequentCommands: () => frequentCommands(usage.value),
    };
  },
});
