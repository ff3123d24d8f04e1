import { For, type JSX } from "solid-js";

import { Checkbox } from "../../controls/toggles";
import { useI18n } from "../../i18n/context";
import { BasicTool } from "./basic-tool";
import { createBody } from "./output";
import type { ToolProps } from "./types";

// The kit's checkbox passes this through to the underlying control.
const readOnly = { readOnly: true } as object;

export interface TodoItem {
  content: string;
  status: string;
}

/** The to-do list of a call: what the tool reported, else what it was given. */
export function todosOf(props: Pick<ToolProps, "input" | "metadata">): TodoItem[] {
  if (Array.isArray(props.metadata.todos)) return props.metadata.todos;
  if (Array.isArray(props.input.todos)) return props.input.todos;
  return [];
}

export function TodoWriteTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const todos = () => todosOf(props);
  const subtitle = () => {
    const total = todos().length;
    if (total === 0) return "";
    return `${todos().filter((todo) => todo.status === "completed").length}/${total}`;
  };
  const body = createBody(
    () => todos().length > 0,
    () => (
      <div data-component="todo-list">
        <For each={todos()}>
          {(todo) => (
            <div data-slot="todo-item" data-completed={todo.status === "completed" ? "" : undefined}>
              <Checkbox {...readOnly} checked={todo.status === "completed"}>
                {todo.content}
              </Checkbox>
            </div>
          )}
        </For>
      </div>
    ),
  );
  return (
    <BasicTool
      {...props}
      defaultOpen
      icon="checklist"
      trigger={{ title: i18n.t("ui.tool.todos"), subtitle: subtitle() }}
    >
      {body()}
    </BasicTool>
  );
}
