import { For, type JSX } from "solid-js";

import { useI18n } from "../../i18n/context";
import { BasicTool } from "./basic-tool";
import { createBody } from "./output";
import type { ToolProps } from "./types";

function questionsOf(props: ToolProps): Array<{ question: string }> {
  return Array.isArray(props.input.questions) ? props.input.questions : [];
}

function answersOf(props: ToolProps): string[][] | undefined {
  const answers = props.metadata.answers;
  return Array.isArray(answers) && answers.length > 0 ? answers : undefined;
}

export function QuestionTool(props: ToolProps): JSX.Element {
  const i18n = useI18n();
  const questions = () => questionsOf(props);
  const answers = () => answersOf(props);
  const subtitle = () => {
    const count = questions().length;
    if (count === 0) return "";
    if (answers()) return i18n.t("ui.question.subtitle.answered", { count });
    return `${count} ${i18n.t(count === 1 ? "ui.common.question.one" : "ui.common.question.other")}`;
  };
  const body = createBody(answers, () => (
    <div data-component="question-answers">
      <For each={questions()}>
        {(question, index) => {
          const chosen = () => (Array.isArray(answers()?.[index()]) ? answers()![index()] : []);
          return (
            <div data-slot="question-answer">
              <div data-slot="question-answer-question">{question.question}</div>
              <div data-slot="question-answer-value" data-answered={chosen().length > 0 ? "" : undefined}>
                {chosen().length > 0 ? chosen().join(", ") : i18n.t("ui.question.answer.none")}
              </div>
            </div>
          );
        }}
      </For>
    </div>
  ));
  return (
    <BasicTool
      {...props}
      defaultOpen={!!answers() || props.defaultOpen}
      icon="bubble-5"
      trigger={{ title: i18n.t("ui.tool.questions"), subtitle: subtitle() }}
    >
      {body()}
    </BasicTool>
  );
}
