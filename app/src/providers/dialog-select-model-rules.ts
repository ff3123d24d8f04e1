// Plain rules of the model pickers: group order, the costly models, the tooltip's source name and rate hint.
import type { ModelEntry } from "../context/model-rules";
import { POPULAR_PROVIDERS } from "../context/providers";

/** Models that cost several times the default's credits; choosing one is confirmed first. */
export const EXPENSIVE_MODELS = ["Pro/zai-org/GLM-5", "Pro/moonshotai/Kimi-K2.5"];

/** Case-sensitive, as the model ids are written by the gateway. */
export function isExpensive(providerID: string, modelID: string): boolean {
  const full = `${providerID}/${modelID}`;
  return EXPENSIVE_MODELS.some(
    (name) => full.includes(name) || modelID.includes(name.slice(name.lastIndexOf("/") + 1)),
  );
}

export const expensiveConfirmText = (name: string) =>
  `你选择了 ${name} 模型，积分消耗为 MiniMax M2.7 的 4 倍。\n确定切换吗？`;

export const modelKey = (entry: Pick<ModelEntry, "id" | "provider">) => `${entry.provider.id}:${entry.id}`;

/** Popular providers first, in their list's order; the others keep the order of first appearance. */
export function providerGroupRank(providerID: string, seen: readonly string[]): number {
  const popular = POPULAR_PROVIDERS.indexOf(providerID);
  if (popular >= 0) return popular;
  const at = seen.indexOf(providerID);
  return POPULAR_PROVIDERS.length + (at < 0 ? seen.length : at);
}

/** The models grouped by provider in group order, each group sorted by name. */
export function groupModels(models: readonly ModelEntry[]): ModelEntry[] {
  const seen: string[] = [];
  for (const entry of models) if (!seen.includes(entry.provider.id)) seen.push(entry.provider.id);
  const collator = new Intl.Collator();
  return [...models].sort(
    (a, b) =>
      providerGroupRank(a.provider.id, seen) - providerGroupRank(b.provider.id, seen) ||
      collator.compare(a.name, b.name),
  );
}

const sourceRules: Array<[RegExp, string]> = [
  [/claude|anthropic/, "Anthropic"],
  [/gpt|o[1-4]|codex|openai/, "OpenAI"],
  [/gemini|palm|bard|google/, "Google"],
  [/grok/, "xAI"],
  [/llama|meta/, "Meta"],
];

/** Who made a model, read from its id and name; the gateway's own models count as Velmor's. */
export function sourceName(entry: Pick<ModelEntry, "id" | "name" | "provider">): string {
  const text = `${entry.id.toLowerCase()} ${entry.name.toLowerCase()}`;
  for (const [pattern, name] of sourceRules) if (pattern.test(text)) return name;
  if (/minimax|glm|deepseek|qwen|kimi/.test(text) || entry.provider.name === "xAI") return "Velmor";
  return entry.provider.name ?? entry.provider.id;
}

/** The credit rate of the gateway's models, when it is known. */
export function rateHint(entry: Pick<ModelEntry, "id" | "name">): string | undefined {
  const text = `${entry.id.toLowerCase()} ${entry.name.toLowerCase()}`;
  if (text.includes("kimi")) return "积分消耗：4x · 支持图像识别";
  if (text.includes("glm")) return "积分消耗：4x";
  if (text.includes("minimax")) return "积分消耗：1x";
  return undefined;
}

const inputOrder = ["text", "image", "audio", "video", "pdf"] as const;

/** The input kinds a model accepts: capability flags in fixed order, else the older list as it stands. */
export function modelInputs(entry: ModelEntry): string[] {
  const capabilities = entry.capabilities as { input?: Record<string, boolean> } | undefined;
  if (capabilities?.input) return inputOrder.filter((kind) => capabilities.input?.[kind]);
  const modalities = entry.modalities as { input?: string[] } | undefined;
  return [...(modalities?.input ?? [])];
}

export function modelReasons(entry: ModelEntry): boolean {
  const capabilities = entry.capabilities as { reasoning?: boolean } | undefined;
  if (capabilities && typeof capabilities.reasoning === "boolean") return capabilities.reasoning;
  return !!entry.reasoning;
}

/** Free: a model of the engine's own provider without an input price. */
export const isFree = (entry: ModelEntry) => entry.provider.id === "fernwick" && !entry.cost?.input;
