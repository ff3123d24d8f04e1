// PLACEHOLDER until the managed Python subsystem lands: the banner renders nothing.
import type { Accessor } from "solid-js";

export function PythonSetupBanner(_props: { forceShow: Accessor<boolean> }) {
  return null;
}
