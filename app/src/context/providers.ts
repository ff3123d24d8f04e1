import { useParams } from "@solidjs/router";
import { createMemo } from "solid-js";
import { decode64 } from "../sdk/encode";
import { useGlobalSync } from "./global-sync/global-sync";

export interface ModelInfo {
  id: string;
  name?: string;
  family?: string;
  release_date?: string;
  cost?: { input?: number; [field: string]: unknown };
  limit?: { context?: number; [field: string]: unknown };
  variants?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface ProviderInfo {
  id: string;
  name?: string;
  models: Record<string, ModelInfo>;
  [field: string]: unknown;
}

export interface ProviderCatalogue {
  all: ProviderInfo[];
  connected: string[];
  default: Record<string, string>;
}

export interface ModelKey {
  providerID: string;
  modelID: string;
}

export const POPULAR_PROVIDERS = [
  "fernwick",
  "anthropic",
  "github-copilot",
  "openai",
  "google",
  "openrouter",
  "vercel",
];

/** The derived lists of one catalogue, each in catalogue order. */
export function makeProviderView(catalogue: ProviderCatalogue) {
  const all = catalogue.all ?? [];
  const connectedIds = new Set(catalogue.connected ?? []);
  const connected = all.filter((provider) => connectedIds.has(provider.id));
  return {
    all,
    default: catalogue.default ?? {},
    connected,
    popular: all.filter((provider) => POPULAR_PROVIDERS.includes(provider.id)),
    // The engine's own provider counts as paid only when one of its models costs something.
    paid: connected.filter(
      (provider) =>
        provider.id !== "fernwick" ||
        Object.values(provider.models ?? {}).some((model) => (model.cost?.input ?? 0) > 0),
    ),
  };
}

export type ProviderView = ReturnType<typeof makeProviderView>;

/** The provider catalogue of the open project (the route's folder), else the global one. */
export function useProviders() {
  const globalSync = useGlobalSync();
  const params = useParams<{ dir?: string }>();
  const catalogue = createMemo((): ProviderCatalogue => {
    const directory = decode64(params.dir);
    const source = directory ? globalSync.child(directory)[0].provider : globalSync.data.provider;
    return source as ProviderCatalogue;
  });
  const view = createMemo(() => makeProviderView(catalogue()));
  return {
    all: () => view().all,
    default: () => view().default,
    connected: () => view().connected,
    popular: () => view().popular,
    paid: () => view().paid,
  };
}

export type Providers = ReturnType<typeof useProviders>;
