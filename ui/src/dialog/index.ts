export { DialogProvider, useDialog, dialogExitMs, type ActiveDialog, type DialogControls } from "./dialog-stack";
export { Dialog, type DialogProps } from "./dialog";
export { ImagePreview } from "./image-preview";
