// PLACEHOLDER until the provider and model contexts land: the least that mounts. `ModelsProvider`
// keeps the persisted `model` record and renders once it is read; `LocalProvider` renders at once.
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { createStore } from "solid-js/store";
import { Persist, persisted } from "../utils/persist";

export const { provider: ModelsProvider, use: useModels } = createSimpleContext({
  name: "Models",
  init: () => {
    const [state, setState, , ready] = persisted(
      Persist.global("model", ["model.v1"]),
      createStore<{ user: unknown[]; recent: unknown[]; variant: Record<string, unknown> }>({ user: [], recent: [], variant: {} }),
    );
    return { ready, state, setState };
  },
});

export const { provider: LocalProvider, use: useLocal } = createSimpleContext({
  name: "Local",
  gate: false,
  init: () => ({}),
});
