/** Provider ids that have a logo in the provider sprite. */
export const PROVIDER_ICON_IDS = [
  "zhipuai", "zhipuai-coding-plan", "zenmux", "zai", "zai-coding-plan", "xiaomi", "xai", "wandb", "vultr", "vercel",
  "venice", "v0", "upstage", "togetherai", "synthetic", "submodel", "siliconflow", "siliconflow-cn", "scaleway",
  "sap-ai-core", "requesty", "poe", "perplexity", "ovhcloud", "openrouter", "fernwick", "openai", "ollama-cloud",
  "nvidia", "nebius", "nano-gpt", "morph", "moonshotai", "moonshotai-cn", "modelscope", "mistral", "minimax",
  "minimax-cn", "lucidquery", "lmstudio", "llama", "kimi-for-coding", "io-net", "inference", "inception", "iflowcn",
  "huggingface", "helicone", "groq", "google", "google-vertex", "google-vertex-anthropic", "github-models",
  "github-copilot", "friendli", "fireworks-ai", "fastrouter", "deepseek", "deepinfra", "cortecs", "cohere",
  "cloudflare-workers-ai", "cloudflare-ai-gateway", "chutes", "cerebras", "baseten", "bailing", "azure",
  "azure-cognitive-services", "anthropic", "amazon-bedrock", "alibaba", "alibaba-cn", "aihubmix", "abacus",
] as const;

export type ProviderIconId = (typeof PROVIDER_ICON_IDS)[number];
