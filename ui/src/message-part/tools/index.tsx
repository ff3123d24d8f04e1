// Tool call cards: the registry of tool renderers, the shared card and the part renderer for tool parts.
import { ApplyPatchTool, EditTool, ReadTool, WriteTool } from "./file-tools";
import { BashTool } from "./bash-tool";
import { QuestionTool } from "./question-tool";
import { registerTool } from "./registry";
import { GlobTool, GrepTool, ListTool, WebfetchTool } from "./search-tools";
import { TaskTool } from "./task-tool";
import { TodoWriteTool } from "./todo-tool";

registerTool({ name: "read", render: ReadTool });
registerTool({ name: "list", render: ListTool });
registerTool({ name: "glob", render: GlobTool });
registerTool({ name: "grep", render: GrepTool });
registerTool({ name: "webfetch", render: WebfetchTool });
registerTool({ name: "task", render: TaskTool });
registerTool({ name: "bash", render: BashTool });
registerTool({ name: "edit", render: EditTool });
registerTool({ name: "write", render: WriteTool });
registerTool({ name: "apply_patch", render: ApplyPatchTool });
registerTool({ name: "todowrite", render: TodoWriteTool });
registerTool({ name: "question", render: QuestionTool });

export { ToolPartDisplay, type ToolPartDisplayProps } from "./tool-part";
export { BasicTool, GenericTool, type BasicToolProps, type TriggerTitle } from "./basic-tool";
export { getTool, registerTool, ToolRegistry, type ToolEntry } from "./registry";
export { getToolInfo, type ToolInfo } from "./tool-info";
export { commandMarkdown, fenceFor } from "./fence";
export { parseToolError } from "./error";
export type { ToolProps, ToolStatus } from "./types";
