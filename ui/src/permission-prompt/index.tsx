// Prompts through which the user answers the agent: permissions (in a tool card or docked) and questions.
export { PermissionActions, PermissionPrompt } from "./permission-prompt";
export { DockedPermissionPrompt, type DockedPermissionPromptProps } from "./docked-permission-prompt";
export { QuestionPrompt } from "./question-prompt";
export { createAnswer, errorText, type Answer } from "./answer";
export type { PermissionRequest, PermissionResponse, QuestionInfo, QuestionOption, QuestionRequest } from "./types";
