import { builtinI18n, type UiI18n } from "../../i18n/context";
import type { IconName } from "../../icon/icons";
import { getFilename } from "../../helpers/path";

export interface ToolInfo {
  icon: IconName;
  title: string;
  subtitle?: string;
}

/** "{{count}} file(s)" in the translator's words, or nothing for no files. */
export function fileCount(count: number, t: UiI18n["t"]): string {
  if (count <= 0) return "";
  return `${count} ${t(count === 1 ? "ui.common.file.one" : "ui.common.file.other")}`;
}

function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The title of a delegated task's card: the agent type, capitalised, and "Agent". */
export function agentTitle(type: string | undefined, fallback: string, t: UiI18n["t"]): string {
  return t("ui.tool.agent", { type: capitalize(type || fallback) });
}

/** The icon, title and subtitle of a tool, for compact listings such as a task's child calls. */
export function getToolInfo(tool: string, input: Record<string, any> = {}, t: UiI18n["t"] = builtinI18n.t): ToolInfo {
  switch (tool) {
    case "read":
      return {
        icon: "glasses",
        title: t("ui.tool.read"),
        subtitle: input.filePath ? getFilename(input.filePath) : undefined,
      };
    case "list":
      return {
        icon: "bullet-list",
        title: t("ui.tool.list"),
        subtitle: input.path ? getFilename(input.path) : undefined,
      };
    case "glob":
      return { icon: "magnifying-glass-menu", title: t("ui.tool.glob"), subtitle: input.pattern };
    case "grep":
      return { icon: "magnifying-glass-menu", title: t("ui.tool.grep"), subtitle: input.pattern };
    case "webfetch":
      return { icon: "window-cursor", title: t("ui.tool.webfetch"), subtitle: input.url };
    case "task":
      return { icon: "task", title: agentTitle(input.subagent_type, "task", t), subtitle: input.description };
    case "bash":
      return { icon: "console", title: t("ui.tool.shell"), subtitle: input.description };
    case "edit":
      return {
        icon: "code-lines",
        title: t("ui.messagePart.title.edit"),
        subtitle: input.filePath ? getFilename(input.filePath) : undefined,
      };
    case "write":
      return {
        icon: "code-lines",
        title: t("ui.messagePart.title.write"),
        subtitle: input.filePath ? getFilename(input.filePath) : undefined,
      };
    case "apply_patch":
      return {
        icon: "code-lines",
        title: t("ui.tool.patch"),
        subtitle: Array.isArray(input.files) ? fileCount(input.files.length, t) || undefined : undefined,
      };
    case "todowrite":
      return { icon: "checklist", title: t("ui.tool.todos") };
    case "todoread":
      return { icon: "checklist", title: t("ui.tool.todos.read") };
    case "question":
      return { icon: "bubble-5", title: t("ui.tool.questions") };
    default:
      return { icon: "mcp", title: tool };
  }
}
