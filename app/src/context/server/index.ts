export { ServerProvider, useServer, type ProjectEntry, type ServerState } from "./server";
export { normalizeServerUrl, projectsKey, serverDisplayName } from "./server-url";
