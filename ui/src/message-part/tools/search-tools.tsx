import type { JSX } from "solid-js";

import { useData } from "../../context/data";
import { useI18n } from "../../i18n/context";
import { Icon } from "../../icon/icon";
import type { IconName } from "../../icon/icons";
import { getDirectory } from "../paths";
import { BasicTool } from "./basic-tool";
import { createBody, ToolOutput } from "./output";
import type { ToolProps } from "./types";

/** "name=value" for each argument that has a value. */
export function namedArgs(values: Array<[string, unknown]>): string[] {
  return values
    .filter(([, value]) => value !== undefined && value !== null && value !== "")
    .map(([name, value]) => `${name}=${value}`);
}

function folderSubtitle(path: unknown, directory: string): string {
  return typeof path === "string" && path ? getDirectory(path, directory) || "/" : "/";
}

/** A tool that works inside a folder: its title, the folder as subtitle, its named arguments, its output. */
function folderTool(icon: IconName, titleKey: string, args: (input: ToolProps["input"]) => Array<[string, unknown]>) {
  return (props: ToolProps): JSX.Element => {
    const i18n = useI18n();
    const body = createBody(
      () => props.output,
      () => <ToolOutput text={props.output} />,
    );
    const data = useData();
    return (
      <BasicTool
        {...props}
        icon={icon}
        trigger={{
          title: i18n.t(titleKey),
          subtitle: folderSubtitle(props.input.path, data.directory),
          args: namedArgs(args(props.input)),
        }}
      >
        {body()}
      </BasicTool>
    );
  };
}

export const ListTool = folderTool("bullet-list", "ui.tool.list", () => []);
export const GlobTool = folderTool("magnifying-glass-menu", "ui.tool.glob", (input) => [["pattern", input.pattern]]);
export const GrepTool = folderTool("magnifying-glass-menu", "ui.tool.grep", (input) => [
  ["pattern", input.pattern],
  ["include", input.include],
]);

export function WebfetchTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const body = createBody(
    () => props.output,
    () => <ToolOutput text={props.output} />,
  );
  return (
    <BasicTool
      {...props}
      icon="window-cursor"
      trigger={{
        title: i18n.t("ui.tool.webfetch"),
        subtitle: props.input.url,
        args: namedArgs([["format", props.input.format]]),
        action: <Icon name="square-arrow-top-right" size="small" />,
      }}
    >
      {body()}
    </BasicTool>
  );
}
