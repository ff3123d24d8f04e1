export { ProviderIcon } from "./provider-icon";
export { PROVIDER_ICON_IDS, type ProviderIconId } from "./provider-ids";
