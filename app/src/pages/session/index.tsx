// The session page, loaded as its own chunk by the folder route.
export { default } from "./page";
export { SessionContextTab, Stat, RawMessage, RawMessageContent } from "./context/context-tab";
export { SessionContextUsage } from "./context/context-usage";
export { SessionHeader } from "./header/session-header";
export { extractPromptFromParts } from "./extract-prompt";
export { SessionHandoff } from "./handoff";
