import type { Component } from "solid-js";

import { createSimpleContext } from "../context/helper";
import type { DiffProps } from "./diff";

// Shared renderers take the diff view from here, so the frame decides which implementation they draw.
export const { provider: DiffComponentProvider, use: useDiffComponent } = createSimpleContext({
  name: "DiffComponent",
  init: (props: { component: Component<DiffProps> }) => props.component,
});
