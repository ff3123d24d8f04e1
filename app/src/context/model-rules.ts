// Plain rules behind the Models and Local contexts: which models show, which one is in use.
import type { ModelInfo, ModelKey, ProviderCatalogue, ProviderInfo } from "./providers";

export interface ModelEntry extends ModelInfo {
  name: string;
  latest: boolean;
  provider: ProviderInfo;
}

export interface VisibilityChoice extends ModelKey {
  visibility: "show" | "hide";
}

export interface ModelSettings {
  user: VisibilityChoice[];
  recent: ModelKey[];
  variant?: Record<string, string | undefined>;
}

const sixMonths = 183 * 24 * 60 * 60 * 1000;
export const recentLimit = 5;

export const visibilityKey = (key: ModelKey) => `${key.providerID}:${key.modelID}`;
export const variantKey = (key: ModelKey) => `${key.providerID}/${key.modelID}`;
export const sameKey = (a: ModelKey | undefined, b: ModelKey | undefined) =>
  !!a && !!b && a.providerID === b.providerID && a.modelID === b.modelID;

export function makeModelEntry(provider: ProviderInfo, model: ModelInfo): ModelEntry {
  const name = model.name ?? model.id;
  const latest = name.includes("(latest)");
  return { ...model, name: name.replace("(latest)", "").trim(), latest, provider };
}

/** The entries of every connected provider, in catalogue order. */
export function listModels(connected: ProviderInfo[]): ModelEntry[] {
  return connected.flatMap((provider) =>
    Object.values(provider.models ?? {}).map((model) => makeModelEntry(provider, model)),
  );
}

function releaseTime(model: ModelInfo): number | undefined {
  if (!model.release_date) return undefined;
  const time = Date.parse(model.release_date);
  return Number.isNaN(time) ? undefined : time;
}

/** The newest model of each family of each provider, among those released within six months of now. */
export function newestSet(models: ModelEntry[], now: number): Set<string> {
  const best = new Map<string, { entry: ModelEntry; time: number }>();
  for (const entry of models) {
    const time = releaseTime(entry);
    if (time === undefined || Math.abs(now - time) >= sixMonths || !entry.family) continue;
    const group = `${entry.provider.id}\n${entry.family}`;
    const held = best.get(group);
    if (!held || time > held.time) best.set(group, { entry, time });
  }
  return new Set(
    [...best.values()].map(({ entry }) => visibilityKey({ providerID: entry.provider.id, modelID: entry.id })),
  );
}

export function isVisible(
  key: ModelKey,
  settings: ModelSettings,
  newest: Set<string>,
  find: (key: ModelKey) => ModelEntry | undefined,
): boolean {
  const choice = settings.user.find((item) => sameKey(item, key));
  if (choice) return choice.visibility === "show";
  if (newest.has(visibilityKey(key))) return true;
  const model = find(key);
  return !model || releaseTime(model) === undefined;
}

export function withVisibility(user: VisibilityChoice[], key: ModelKey, show: boolean): VisibilityChoice[] {
  const visibility = show ? "show" : "hide";
  const index = user.findIndex((item) => sameKey(item, key));
  if (index < 0) return [...user, { providerID: key.providerID, modelID: key.modelID, visibility }];
  return user.map((item, at) => (at === index ? { ...item, visibility } : item));
}

export function withRecent(recent: ModelKey[], key: ModelKey): ModelKey[] {
  const rest = recent.filter((item) => !sameKey(item, key));
  return [{ providerID: key.providerID, modelID: key.modelID }, ...rest].slice(0, recentLimit);
}

/** "provider/model/with/slashes" splits at the first "/" only. */
export function parseModelText(text: string | undefined): ModelKey | undefined {
  if (!text) return undefined;
  const slash = text.indexOf("/");
  if (slash <= 0 || slash === text.length - 1) return undefined;
  return { providerID: text.slice(0, slash), modelID: text.slice(slash + 1) };
}

export function isValidKey(key: ModelKey | undefined, catalogue: ProviderCatalogue): key is ModelKey {
  if (!key) return false;
  if (!(catalogue.connected ?? []).includes(key.providerID)) return false;
  const provider = catalogue.all.find((item) => item.id === key.providerID);
  return !!provider?.models?.[key.modelID];
}

/**
 * The project's fallback: the model the user chose last that is still usable, then the configured
 * model, then each connected provider's default or first model. The user's choice comes first
 * because the gateway's login writes its own default into the configuration at every start.
 */
export function fallbackModel(
  catalogue: ProviderCatalogue,
  configModel: string | undefined,
  recent: ModelKey[],
): ModelKey | undefined {
  for (const key of recent) if (isValidKey(key, catalogue)) return key;
  const configured = parseModelText(configModel);
  if (isValidKey(configured, catalogue)) return configured;
  const connected = new Set(catalogue.connected ?? []);
  for (const provider of catalogue.all) {
    if (!connected.has(provider.id)) continue;
    const preferred = catalogue.default?.[provider.id];
    if (preferred && provider.models?.[preferred]) return { providerID: provider.id, modelID: preferred };
    const first = Object.keys(provider.models ?? {})[0];
    if (first) return { providerID: provider.id, modelID: first };
  }
  return undefined;
}

/** None, then the first, then each next, and none again after the last (or after an unknown one). */
export function nextVariant(variants: string[], current: string | undefined): string | undefined {
  if (variants.length === 0) return current;
  if (!current) return variants[0];
  const index = variants.indexOf(current);
  if (index < 0 || index === variants.length - 1) return undefined;
  return variants[index + 1];
}

export function wrapIndex(index: number, length: number): number {
  return ((index % length) + length) % length;
}
