export { ResizeHandle, resizedSize, type ResizeHandleProps } from "./resize-handle";
export { CycleLabel, splitGraphemes, type CycleLabelProps } from "./cycle-label";
export { MessageNav, type MessageNavProps, type NavMessage } from "./message-nav";
