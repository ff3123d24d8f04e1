// Permission and question prompts shown in a tool card or docked above the prompt input.
import type { JSX } from "solid-js";

export interface PermissionPromptProps {
  request: any;
  onRespond?: (response: "once" | "always" | "reject") => Promise<unknown> | void;
}

export function PermissionPrompt(props: PermissionPromptProps): JSX.Element {
  return <div data-component="permission-prompt">{props.request?.permission}</div>;
}

export function DockedPermissionPrompt(props: PermissionPromptProps): JSX.Element {
  return <PermissionPrompt {...props} />;
}

export interface QuestionPromptProps {
  request: any;
}

export function QuestionPrompt(props: QuestionPromptProps): JSX.Element {
  return <div data-component="question-prompt">{props.request?.questions?.length}</div>;
}
