export {
  createGlobalSync,
  GlobalSyncProvider,
  normalizeProviderList,
  sanitizeProject,
  useGlobalSync,
  type GlobalSync,
} from "./global-sync";
export { applyDirectoryEvent, applyGlobalEvent, cleanupSessionCaches } from "./reducer";
export { takeRecentSessions, trimSessions } from "./trim";
export * from "./types";
