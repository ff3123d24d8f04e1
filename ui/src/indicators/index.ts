export { DiffChanges, ProgressCircle, ReasoningIcon, Shimmer, Spinner } from "./indicators";
export { diffBars, type BarKind } from "./diff-bars";
