import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, createMemo, createSignal } from "solid-js";
import { createStore } from "solid-js/store";
import { base64Encode } from "../sdk/encode";
import { fallbackModel, isValidKey, nextVariant, sameKey, wrapIndex, type ModelEntry } from "./model-rules";
import { useModels } from "./models";
import { useProviders, type ModelKey, type ProviderCatalogue } from "./providers";
import { useSDK } from "./sdk/sdk";
import { useSync } from "./sync/sync";

export interface AgentInfo {
  name: string;
  mode?: string;
  hidden?: boolean;
  model?: ModelKey;
  [field: string]: unknown;
}

export interface ModelChoiceOptions {
  recent?: boolean;
}

// Per project: the current agent and the model chosen for each agent. Nothing here is persisted;
// the recent models and visibility live in the Models context.
export const { provider: LocalProvider, use: useLocal } = createSimpleContext({
  name: "Local",
  init: () => {
    const sync = useSync();
    const models = useModels();
    const providers = useProviders();
    const sdk = useSDK();

    const catalogue = createMemo((): ProviderCatalogue => ({
      all: providers.all(),
      connected: providers.connected().map((provider) => provider.id),
      default: providers.default(),
    }));

    const agents = createMemo(() =>
      ((sync.data.agent ?? []) as AgentInfo[]).filter((agent) => agent.mode !== "subagent" && !agent.hidden),
    );
    const [agentName, setAgentName] = createSignal<string | undefined>();
    const [chosen, setChosen] = createStore<Record<string, ModelKey | undefined>>({});

    const currentAgent = createMemo(() => {
      const list = agents();
      return list.find((agent) => agent.name === agentName()) ?? list[0];
    });

    const fallback = createMemo(() =>
      fallbackModel(catalogue(), sync.data.config?.model as string | undefined, models.recent.list()),
    );

    const currentKey = createMemo((): ModelKey | undefined => {
      const agent = currentAgent();
      if (!agent) return undefined;
      const candidates = [chosen[agent.name], agent.model, fallback()];
      return candidates.find((key) => isValidKey(key, catalogue()));
    });

    const current = createMemo((): ModelEntry | undefined => {
      const key = currentKey();
      return key ? models.find(key) : undefined;
    });

    function setModel(key: ModelKey | undefined, options: ModelChoiceOptions = {}) {
      batch(() => {
        const agent = currentAgent();
        if (agent) setChosen(agent.name, key ? { providerID: key.providerID, modelID: key.modelID } : fallback());
        if (!key) return;
        models.setVisibility(key, true);
        if (options.recent) models.recent.push(key);
      });
    }

    const variants = createMemo(() => Object.keys(current()?.variants ?? {}));
    const currentVariant = () => {
      const key = currentKey();
      return key ? models.variant.get(key) : undefined;
    };

    return {
      /** The folder of this provider never changes, so the slug is a plain value. */
      slug: base64Encode(sdk.directory),
      agent: {
        list: agents,
        current: currentAgent,
        set(name: string | undefined) {
          const list = agents();
          if (list.length === 0) return setAgentName(undefined);
          setAgentName(list.some((agent) => agent.name === name) ? name : list[0].name);
        },
        move(step: number) {
          const list = agents();
          if (list.length === 0) return;
          const at = list.findIndex((agent) => agent.name === currentAgent()?.name);
          const next = list[wrapIndex(at + step, list.length)];
          batch(() => {
            setAgentName(next.name);
            if (next.model && isValidKey(next.model, catalogue())) setModel(next.model);
          });
        },
      },
      model: {
        ready: models.ready,
        current,
        recent: () =>
          models.recent
            .list()
            .map((key) => models.find(key))
            .filter((entry): entry is ModelEntry => !!entry),
        list: models.list,
        visible: models.visible,
        setVisibility: models.setVisibility,
        set: setModel,
        cycle(step: number) {
          const recent = models.recent.list().filter((key) => !!models.find(key));
          const at = recent.findIndex((key) => sameKey(key, currentKey()));
          if (at < 0 || recent.length === 0) return;
          setModel(recent[wrapIndex(at + step, recent.length)]);
        },
        variant: {
          list: variants,
          current: currentVariant,
          set(value: string | undefined) {
            const key = currentKey();
            if (key) models.variant.set(key, value);
          },
          cycle() {
            const key = currentKey();
            if (!key || variants().length === 0) return;
            models.variant.set(key, nextVariant(variants(), currentVariant()));
          },
        },
      },
    };
  },
});

export type Local = ReturnType<typeof useLocal>;
