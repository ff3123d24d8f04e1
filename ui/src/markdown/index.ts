export { Markdown, useMarkdownPreparer, type MarkdownPreparer, type MarkdownProps } from "./markdown";
export { MarkedProvider, useMarked, type NativeParser } from "./marked-context";
export { sanitize } from "./sanitize";
export { createCopyButton, createIcon, setCopyState, setupCodeCopy } from "./copy";
export { touch } from "./cache";
export { registerFernwickTheme, THEME_NAME } from "./theme";
