import type { JSX } from "solid-js";

import { Markdown } from "../../markdown";
import { useI18n } from "../../i18n/context";
import { BasicTool } from "./basic-tool";
import { commandMarkdown } from "./fence";
import type { ToolProps } from "./types";

export function BashTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const command = () => String(props.input.command ?? props.metadata.command ?? "");
  const output = () => String(props.output || props.metadata.output || "");
  return (
    <BasicTool
      {...props}
      icon="console"
      trigger={{ title: i18n.t("ui.tool.shell"), subtitle: props.input.description }}
    >
      {() => (
        <div data-component="tool-output" data-kind="command">
          <Markdown text={commandMarkdown(command(), output())} />
        </div>
      )}
    </BasicTool>
  );
}
