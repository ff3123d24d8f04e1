import type { JSX } from "solid-js";

// The code and diff views' sizes, shared with the place a code view keeps while its module loads.
export const viewStyle: JSX.CSSProperties = {
  "--diffs-font-family": "var(--font-family-mono)",
  "--diffs-font-size": "var(--font-size-small)",
  "--diffs-line-height": "24px",
  "--diffs-tab-size": "2",
  "--diffs-font-features": "var(--font-family-mono--font-feature-settings)",
  "--diffs-header-font-family": "var(--font-family-sans)",
  "--diffs-gap-block": "0",
  "--diffs-min-number-column-width": "4ch",
};
