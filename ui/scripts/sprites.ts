// Builds the SVG sprites of the kit from icon packages at build time: file and folder icons from
// material-icon-theme (MIT), provider logos from simple-icons (CC0).
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

import { defaults, fileExtensions, fileNames, folderNames } from "../src/file-icon/icon-table";
import { toOpenVariant } from "../src/file-icon/choose";
import { PROVIDER_ICON_IDS } from "../src/provider-icon/provider-ids";

const require = createRequire(import.meta.url);

function packageDir(name: string): string {
  let folder = dirname(require.resolve(name));
  while (!existsSync(join(folder, "package.json")) || !folder.endsWith(name)) {
    const parent = dirname(folder);
    if (parent === folder) throw new Error(`cannot find the folder of package ${name}`);
    folder = parent;
  }
  return folder;
}

/** Every symbol id that the file-icon lookup can produce. */
export function reachableFileIconIds(): string[] {
  const ids = new Set<string>([defaults.file, defaults.folder, defaults.folderOpen]);
  for (const id of Object.values(fileNames)) ids.add(id);
  for (const id of Object.values(fileExtensions)) ids.add(id);
  for (const id of Object.values(folderNames)) {
    ids.add(id);
    ids.add(toOpenVariant(id));
  }
  return [...ids].sort();
}

/** material-icon-theme names its files in kebab case; open folders end in "-open". */
export function materialIconName(id: string): string {
  const open = id.startsWith("Folder") && id.endsWith("Open") && id !== "Folder";
  const base = open ? id.slice(0, -"Open".length) : id;
  const kebab = base.replace(/(?<!^)(?<!_)([A-Z])/g, "-$1").toLowerCase();
  return open ? `${kebab}-open` : kebab;
}

function attribute(tag: string, name: string): string | undefined {
  return new RegExp(`\\s${name}="([^"]*)"`).exec(tag)?.[1];
}

/** Turns one standalone SVG document into a symbol; ids inside it are made unique to the symbol. */
export function svgToSymbol(id: string, svg: string): string {
  const open = /<svg\b[^>]*>/.exec(svg);
  if (!open) throw new Error(`not an SVG document for ${id}`);
  const viewBox = attribute(open[0], "viewBox") ?? "0 0 24 24";
  let inner = svg.slice(open.index + open[0].length, svg.lastIndexOf("</svg>"));
  inner = inner.replace(/<title>[^<]*<\/title>/g, "");
  inner = inner
    .replace(/\sid="([^"]+)"/g, ` id="${id}__$1"`)
    .replace(/url\(#([^)]+)\)/g, `url(#${id}__$1)`)
    .replace(/href="#([^"]+)"/g, `href="#${id}__$1"`);
  return `<symbol id="${id}" viewBox="${viewBox}">${inner}</symbol>`;
}

function sprite(symbols: string[]): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="0" height="0"><defs>${symbols.join("")}</defs></svg>\n`;
}

export function buildFileIconSprite(ids: string[] = reachableFileIconIds()): string {
  const folder = join(packageDir("material-icon-theme"), "icons");
  const symbols = ids.map((id) => {
    const file = join(folder, `${materialIconName(id)}.svg`);
    if (!existsSync(file)) throw new Error(`no artwork for file icon ${id} (${file})`);
    return svgToSymbol(id, readFileSync(file, "utf8"));
  });
  return sprite(symbols);
}

// Provider ids whose brand mark simple-icons carries under another slug.
const providerSlugs: Record<string, string> = {
  anthropic: "anthropic",
  "google-vertex-anthropic": "anthropic",
  google: "google",
  "google-vertex": "googlecloud",
  "github-models": "github",
  "github-copilot": "githubcopilot",
  mistral: "mistralai",
  huggingface: "huggingface",
  "ollama-cloud": "ollama",
  nvidia: "nvidia",
  vercel: "vercel",
  v0: "v0",
  "cloudflare-workers-ai": "cloudflareworkers",
  "cloudflare-ai-gateway": "cloudflare",
  perplexity: "perplexity",
  poe: "poe",
  openrouter: "openrouter",
  xiaomi: "xiaomi",
  scaleway: "scaleway",
  ovhcloud: "ovh",
  "sap-ai-core": "sap",
  lmstudio: "lmstudio",
  modelscope: "modelscope",
  minimax: "minimax",
  "minimax-cn": "minimax",
  wandb: "weightsandbiases",
  vultr: "vultr",
  alibaba: "alibabacloud",
  "alibaba-cn": "alibabacloud",
  deepseek: "deepseek",
  xai: "x",
  llama: "meta",
  moonshotai: "moonshotai",
  "moonshotai-cn": "moonshotai",
  "kimi-for-coding": "kimi",
};

function escapeText(text: string): string {
  return text.replace(/[<>&"]/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** A provider without a brand mark in the package gets its initial in a rounded square. */
function monogram(id: string): string {
  const letter = escapeText(
    id
      .replace(/[^a-z0-9]/gi, "")
      .charAt(0)
      .toUpperCase() || "?",
  );
  return (
    `<symbol id="${id}" viewBox="0 0 24 24"><rect x="1.5" y="1.5" width="21" height="21" rx="5" fill="none" stroke="currentColor" stroke-width="1.5"/>` +
    `<text x="12" y="16.5" text-anchor="middle" font-family="Inter, sans-serif" font-size="12" font-weight="600" fill="currentColor">${letter}</text></symbol>`
  );
}

export function buildProviderSprite(ids: readonly string[] = PROVIDER_ICON_IDS): string {
  const folder = join(packageDir("simple-icons"), "icons");
  const symbols = ids.map((id) => {
    const slug = providerSlugs[id];
    const file = slug ? join(folder, `${slug}.svg`) : undefined;
    if (!file || !existsSync(file)) return monogram(id);
    return svgToSymbol(id, readFileSync(file, "utf8").replace("<path ", '<path fill="currentColor" '));
  });
  return sprite(symbols);
}
