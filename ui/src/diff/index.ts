export { Diff, type DiffFile, type DiffProps } from "./diff";
export { DiffComponentProvider, useDiffComponent } from "./context";
