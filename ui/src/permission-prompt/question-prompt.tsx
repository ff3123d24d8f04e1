import { createSignal, For, Index, onMount, Show, type JSX } from "solid-js";
import { createStore, produce } from "solid-js/store";

import { Button } from "../button/button";
import { useData } from "../context/data";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon/icon";
import { createAnswer } from "./answer";
import type { QuestionRequest } from "./types";

interface QuestionState {
  tab: number;
  answers: string[][];
  custom: string[];
  editing: boolean;
}

/** The agent's questions with their options, an own answer and a review page; answers through the Data context. */
export function QuestionPrompt(props: { request: QuestionRequest }): JSX.Element {
  const data = useData();
  const i18n = useI18n();
  const answer = createAnswer(() => props.request.id, i18n.t);
  const [state, setState] = createStore<QuestionState>({ tab: 0, answers: [], custom: [], editing: false });

  const questions = () => (Array.isArray(props.request.questions) ? props.request.questions : []);
  const single = () => questions().length === 1 && !questions()[0].multiple;
  const onReview = () => state.tab === questions().length;
  const current = () => questions()[state.tab];
  const chosen = (index: number) => state.answers[index] ?? [];
  const allAnswers = () => questions().map((_, index) => [...chosen(index)]);

  const reply = (answers: string[][]) =>
    answer.send(() => data.replyToQuestion({ requestID: props.request.id, answers }));
  const dismiss = () => answer.send(() => data.rejectQuestion({ requestID: props.request.id }));
  const showTab = (tab: number) => setState({ tab, editing: false });

  function choose(label: string) {
    const tab = state.tab;
    if (current()?.multiple) {
      setState(
        "answers",
        produce((answers) => {
          const list = answers[tab] ?? [];
          answers[tab] = list.includes(label) ? list.filter((entry) => entry !== label) : [...list, label];
        }),
      );
      return;
    }
    setState(
      "answers",
      produce((answers) => void (answers[tab] = [label])),
    );
    if (single()) void reply([[label]]);
    else showTab(tab + 1);
  }

  function submitCustom() {
    const tab = state.tab;
    const text = (state.custom[tab] ?? "").trim();
    setState("editing", false);
    if (!text) return;
    setState(
      "custom",
      produce((custom) => void (custom[tab] = text)),
    );
    if (current()?.multiple) {
      if (!chosen(tab).includes(text))
        setState(
          "answers",
          produce((answers) => void (answers[tab] = [...(answers[tab] ?? []), text])),
        );
      return;
    }
    choose(text);
  }

  return (
    <div data-component="question-prompt" data-single={single() ? "" : undefined}>
      <Show when={!single()}>
        <div data-slot="question-tabs" role="tablist">
          <Index each={questions()}>
            {(question, index) => (
              <button
                type="button"
                role="tab"
                data-slot="question-tab"
                data-active={state.tab === index ? "" : undefined}
                data-answered={chosen(index).length > 0 ? "" : undefined}
                onClick={() => showTab(index)}
              >
                <bdi>{question().header}</bdi>
              </button>
            )}
          </Index>
          <button
            type="button"
            role="tab"
            data-slot="question-tab"
            data-review=""
            data-active={onReview() ? "" : undefined}
            onClick={() => showTab(questions().length)}
          >
            {i18n.t("ui.common.confirm")}
          </button>
        </div>
      </Show>

      <Show
        when={!onReview() && current()}
        fallback={
          <div data-slot="question-review">
            <div data-slot="question-review-title">{i18n.t("ui.messagePart.review.title")}</div>
            <Index each={questions()}>
              {(question, index) => (
                <div data-slot="question-review-item">
                  <div data-slot="question-review-question">
                    <bdi>{question().question}</bdi>
                  </div>
                  <div data-slot="question-review-answer" data-answered={chosen(index).length > 0 ? "" : undefined}>
                    {chosen(index).length > 0 ? (
                      <bdi>{chosen(index).join(", ")}</bdi>
                    ) : (
                      i18n.t("ui.question.review.notAnswered")
                    )}
                  </div>
                </div>
              )}
            </Index>
          </div>
        }
      >
        {(question) => (
          <div data-slot="question-content">
            <div data-slot="question-text">
              <bdi>{question().question}</bdi>
              {question().multiple ? ` ${i18n.t("ui.question.multiHint")}` : ""}
            </div>
            <div data-slot="question-options">
              <For each={question().options ?? []}>
                {(option) => {
                  const picked = () => chosen(state.tab).includes(option.label);
                  return (
                    <button
                      type="button"
                      data-slot="question-option"
                      data-picked={picked() ? "" : undefined}
                      disabled={answer.busy()}
                      onClick={() => choose(option.label)}
                    >
                      <span data-slot="question-option-text">
                        <span data-slot="question-option-label">
                          <bdi>{option.label}</bdi>
                        </span>
                        <Show when={option.description}>
                          <span data-slot="question-option-description">
                            <bdi>{option.description}</bdi>
                          </span>
                        </Show>
                      </span>
                      <Show when={picked()}>
                        <Icon name="check-small" size="small" />
                      </Show>
                    </button>
                  );
                }}
              </For>
              <Show
                when={state.editing}
                fallback={
                  <button
                    type="button"
                    data-slot="question-option"
                    data-custom=""
                    data-picked={
                      state.custom[state.tab] && chosen(state.tab).includes(state.custom[state.tab]) ? "" : undefined
                    }
                    disabled={answer.busy()}
                    onClick={() => setState("editing", true)}
                  >
                    <span data-slot="question-option-text">
                      <span data-slot="question-option-label">{i18n.t("ui.messagePart.option.typeOwnAnswer")}</span>
                      <Show when={state.custom[state.tab]}>
                        <span data-slot="question-option-description">
                          <bdi>{state.custom[state.tab]}</bdi>
                        </span>
                      </Show>
                    </span>
                    <Show when={state.custom[state.tab] && chosen(state.tab).includes(state.custom[state.tab])}>
                      <Icon name="check-small" size="small" />
                    </Show>
                  </button>
                }
              >
                <CustomAnswerForm
                  value={state.custom[state.tab] ?? ""}
                  multiple={!!question().multiple}
                  busy={answer.busy()}
                  onInput={(text) =>
                    setState(
                      "custom",
                      produce((custom) => void (custom[state.tab] = text)),
                    )
                  }
                  onSubmit={submitCustom}
                  onCancel={() => setState("editing", false)}
                />
              </Show>
            </div>
          </div>
        )}
      </Show>

      <div data-slot="question-actions">
        <Button variant="ghost" size="small" disabled={answer.busy()} onClick={() => void dismiss()}>
          {i18n.t("ui.common.dismiss")}
        </Button>
        <Show when={!single() && onReview()}>
          <Button variant="primary" size="small" disabled={answer.busy()} onClick={() => void reply(allAnswers())}>
            {i18n.t("ui.common.submit")}
          </Button>
        </Show>
        <Show when={!single() && !onReview() && current()?.multiple}>
          <Button
            variant="secondary"
            size="small"
            disabled={chosen(state.tab).length === 0}
            onClick={() => showTab(state.tab + 1)}
          >
            {i18n.t("ui.common.next")}
          </Button>
        </Show>
      </div>
    </div>
  );
}

function CustomAnswerForm(props: {
  value: string;
  multiple: boolean;
  busy: boolean;
  onInput: (text: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}): JSX.Element {
  const i18n = useI18n();
  const [input, setInput] = createSignal<HTMLInputElement>();
  onMount(() => input()?.focus());
  return (
    <form
      data-slot="custom-input-form"
      onSubmit={(event) => {
        event.preventDefault();
        props.onSubmit();
      }}
    >
      <input
        ref={setInput}
        data-slot="custom-input"
        type="text"
        dir="auto"
        value={props.value}
        placeholder={i18n.t("ui.question.custom.placeholder")}
        onInput={(event) => props.onInput(event.currentTarget.value)}
      />
      <Button type="submit" variant="primary" size="small" disabled={props.busy}>
        {i18n.t(props.multiple ? "ui.common.add" : "ui.common.submit")}
      </Button>
      <Button variant="ghost" size="small" onClick={props.onCancel}>
        {i18n.t("ui.common.cancel")}
      </Button>
    </form>
  );
}
