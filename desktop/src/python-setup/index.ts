export { PythonSetupBanner } from "./python-setup-banner";
export { ProgressView } from "./progress-view";
export type { PythonSetupProgress } from "./banner-rules";
