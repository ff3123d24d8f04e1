// Order and grouping of the provider chooser.
import { PROVIDER_ICON_IDS } from "@velmor/ui/src/provider-icon/provider-ids";
import { POPULAR_PROVIDERS } from "../context/providers";

const iconIds = new Set<string>(PROVIDER_ICON_IDS);

/** The icon of a provider: its own where the kit has one, else the generic one. */
export function providerIconId(id: string): string {
  return iconIds.has(id) ? id : "synthetic";
}

export const customProviderId = "_custom";

export interface ProviderItem {
  id: string;
  name: string;
}

export function isPopular(id: string): boolean {
  return POPULAR_PROVIDERS.includes(id);
}

/** Popular providers first, in their fixed order; the custom entry first among the others, then by name. */
export function compareProviders(a: ProviderItem, b: ProviderItem): number {
  if (a.id === customProviderId) return -1;
  if (b.id === customProviderId) return 1;
  const popularA = POPULAR_PROVIDERS.indexOf(a.id);
  const popularB = POPULAR_PROVIDERS.indexOf(b.id);
  if (popularA >= 0 && popularB >= 0) return popularA - popularB;
  if (popularA >= 0) return -1;
  if (popularB >= 0) return 1;
  return a.name.localeCompare(b.name);
}

/** The confirmation code of an automatic OAuth sign-in: what follows the first colon, else all of it. */
export function confirmationCode(instructions: string | undefined): string {
  const text = instructions ?? "";
  const colon = text.indexOf(":");
  return colon >= 0 ? text.slice(colon + 1).trim() : text;
}
