import type { JSX } from "solid-js";

import { useData } from "../../context/data";
import { useI18n } from "../../i18n/context";
import { Icon } from "../../icon/icon";
import { getDirectory } from "../paths";
import { BasicTool } from "./basic-tool";
import { createBody, ToolOutput } from "./output";
import type { ToolProps } from "./types";

/** "name=value" for each argument that has a value. */
export function namedArgs(values: Array<[string, unknown]>): string[] {
  return values.filter(([, value]) => value !== undefined && value !== null && value !== "").map(([name, value]) => `${name}=${value}`);
}

function folderSubtitle(path: unknown, directory: string): string {
  return typeof path === "string" && path ? getDirectory(path, directory) || "/" : "/";
}

export function ListTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const body = createBody(() => props.output, () => <ToolOutput text={props.output} />);
  const data = useData();
  return (
    <BasicTool {...props} icon="bullet-list" trigger={{ title: i18n.t("ui.tool.list"), subtitle: folderSubtitle(props.input.path, data.directory) }}>
      {body()}
    </BasicTool>
  );
}

export function GlobTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const body = createBody(() => props.output, () => <ToolOutput text={props.output} />);
  const data = useData();
  return (
    <BasicTool
      {...props}
      icon="magnifying-glass-menu"
      trigger={{
        title: i18n.t("ui.tool.glob"),
        subtitle: folderSubtitle(props.input.path, data.directory),
        args: namedArgs([["pattern", props.input.pattern]]),
      }}
    >
      {body()}
    </BasicTool>
  );
}

export function GrepTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const body = createBody(() => props.output, () => <ToolOutput text={props.output} />);
  const data = useData();
  return (
    <BasicTool
      {...props}
      icon="magnifying-glass-menu"
      trigger={{
        title: i18n.t("ui.tool.grep"),
        subtitle: folderSubtitle(props.input.path, data.directory),
        args: namedArgs([
          ["pattern", props.input.pattern],
          ["include", props.input.include],
        ]),
      }}
    >
      {body()}
    </BasicTool>
  );
}

export function WebfetchTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const body = createBody(() => props.output, () => <ToolOutput text={props.output} />);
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
