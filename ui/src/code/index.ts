export { Code, type CodeFile, type CodeProps } from "./code";
export { CodeComponentProvider, useCodeComponent } from "./context";
export type { SelectedLineRange } from "./lines";
