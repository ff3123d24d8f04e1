import type { Component } from "solid-js";

import { createSimpleContext } from "../context/helper";
import type { CodeProps } from "./code";

// Shared renderers take the code view from here, so the frame decides which implementation they draw.
export const { provider: CodeComponentProvider, use: useCodeComponent } = createSimpleContext({
  name: "CodeComponent",
  init: (props: { component: Component<CodeProps> }) => props.component,
});
