export { getDirectory, getFilename, getFilenameTruncated } from "./path";
export { agentColor, createFocusSignal, iife, isTabKey } from "./misc";
export { WorktreeReadiness, type WorktreeState } from "./worktree-readiness";
export { checksum } from "./checksum";
export { isolatePath, isolateText } from "./bidi";
