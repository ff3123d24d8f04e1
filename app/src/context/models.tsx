import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { createMemo } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { Persist, persisted } from "../utils/persist";
import {
  isVisible,
  listModels,
  newestSet,
  variantKey,
  withRecent,
  withVisibility,
  type ModelEntry,
  type ModelSettings,
} from "./model-rules";
import { useProviders, type ModelKey } from "./providers";

export type { ModelEntry } from "./model-rules";

// Application-wide: the connected providers' models, which of them the selector shows, the recent
// models and the chosen variant of each. The choices are kept in the global store file.
export const { provider: ModelsProvider, use: useModels } = createSimpleContext({
  name: "Models",
  init: () => {
    const providers = useProviders();
    const [settings, setSettings, , ready] = persisted(
      Persist.global("model", ["model.v1"]),
      createStore<ModelSettings>({ user: [], recent: [], variant: {} }),
    );

    const list = createMemo(() => listModels(providers.connected()));
    const index = createMemo(() => new Map(list().map((entry) => [`${entry.provider.id}:${entry.id}`, entry])));
    const find = (key: ModelKey): ModelEntry | undefined => index().get(`${key.providerID}:${key.modelID}`);
    // The newest set moves with the calendar only at the scale of months, so the list's change is enough.
    const newest = createMemo(() => newestSet(list(), Date.now()));

    return {
      ready,
      list,
      find,
      visible: (key: ModelKey) => isVisible(key, settings, newest(), find),
      setVisibility: (key: ModelKey, show: boolean) =>
        setSettings("user", (user) => withVisibility(user ?? [], key, show)),
      recent: {
        list: () => settings.recent ?? [],
        push: (key: ModelKey) => setSettings("recent", (recent) => withRecent(recent ?? [], key)),
      },
      variant: {
        get: (key: ModelKey) => settings.variant?.[variantKey(key)],
        set: (key: ModelKey, value: string | undefined) =>
          setSettings(
            produce((draft) => {
              draft.variant ??= {};
              if (value === undefined) delete draft.variant[variantKey(key)];
              else draft.variant[variantKey(key)] = value;
            }),
          ),
      },
    };
  },
});

export type Models = ReturnType<typeof useModels>;
