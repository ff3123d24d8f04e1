// Messages and their parts; tool parts are drawn by the renderers under ./tools.
export { Message, type MessageProps } from "./message";
export { Part, partRenderer, type PartProps } from "./part";
export { AssistantMessageDisplay, visibleAssistantParts, type AssistantMessageProps } from "./assistant-message";
export { UserMessageDisplay, userMessageContent, type UserMessageProps } from "./user-message";
export { HighlightedText, highlightSegments, type HighlightedTextProps, type TextSegment } from "./highlighted-text";
export { TextPartDisplay, ReasoningPartDisplay, type TextPartProps, type ReasoningPartProps } from "./text-part";
export { CopyButton, copyText, createCopiedFlag, type CopyButtonProps } from "./copy-button";
export { DiagnosticsDisplay, getDiagnostics } from "./diagnostics";
export { createThrottledValue, streamedTextIntervalMs } from "./throttle";
export { getDirectory, relativizeProjectPaths } from "./paths";
export { same, searchById } from "./list";
export * from "./types";
