import { createEffect, createMemo, createSignal, For, Match, on, onCleanup, Show, Switch, type JSX } from "solid-js";

import { createAutoScroll } from "../auto-scroll/auto-scroll";
import { Button } from "../button/button";
import { useData } from "../context/data";
import { Card } from "../controls/simple";
import { useI18n } from "../i18n/context";
import { Icon } from "../icon/icon";
import { ElapsedTimer, formatDuration } from "../indicators/duration";
import { Shimmer, Spinner } from "../indicators/indicators";
import { Markdown } from "../markdown/markdown";
import { copyText, createCopiedFlag } from "../message-part/copy-button";
import { showToast } from "../toast";
import { same } from "../message-part/list";
import { Message } from "../message-part/message";
import { Part } from "../message-part/part";
import {
  isAttachment,
  type AssistantMessage,
  type DiffEntry,
  type MessageInfo,
  type MessagePart,
  type SessionStatus,
  type ToolPart,
} from "../message-part/types";
import { AssistantMessageItem } from "./assistant-message-item";
import {
  answeredQuestionParts,
  computeStatusFromPart,
  findUserMessage,
  hasToolParts,
  lastUserMessageID,
  requestPart,
  responsePart,
  retryMessage,
  retrySeconds,
  shellTurnPart,
  statusPart,
  summaryText,
  turnAssistantMessages,
  turnError,
} from "./derive";
import { createPacedStatus } from "./paced-status";
import { diffPage, TurnDiffs } from "./turn-diffs";

export interface SessionTurnProps {
  sessionID: string;
  /** The user message that opens this turn. */
  messageID: string;
  /** The last user message the page shows; the session's last user message when absent. */
  lastUserMessageID?: string;
  stepsExpanded?: boolean;
  onStepsExpandedToggle?: () => void;
  onUserInteracted?: () => void;
  classes?: { root?: string; content?: string; container?: string };
  /** What the turn's error card offers beside the message, given the assistant message that failed. */
  errorAction?: (failed: AssistantMessage) => JSX.Element;
  children?: JSX.Element;
}

type ToolEntry = { part: ToolPart; message: AssistantMessage };

const none = Object.freeze([]) as readonly never[];
const idle: SessionStatus = { type: "idle" };
const sameEntry = (a: ToolEntry | undefined, b: ToolEntry | undefined) =>
  a?.part === b?.part && a?.message === b?.message;
const sameEntries = (a: readonly ToolEntry[], b: readonly ToolEntry[]) =>
  same(
    a.map((entry) => entry.part),
    b.map((entry) => entry.part),
  );

function Triangle(props: { up: boolean }): JSX.Element {
  return (
    <svg data-slot="session-turn-triangle" viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
      <path d={props.up ? "M2 7L5 3L8 7Z" : "M2 3L5 7L8 3Z"} fill="currentColor" />
    </svg>
  );
}

function ErrorCard(props: { message: string | undefined; action?: JSX.Element }): JSX.Element {
  return (
    <Card variant="error" class="error-card" data-slot="session-turn-error">
      {props.message ?? ""}
      <Show when={props.action}>
        <div data-slot="session-turn-error-action">{props.action}</div>
      </Show>
    </Card>
  );
}

/** One turn of the conversation: the user's message, the agent's progress and steps, and the summary. */
export function SessionTurn(props: SessionTurnProps): JSX.Element {
  const data = useData();
  const i18n = useI18n();
  const store = data.store;
  const t = (key: string, params?: Record<string, string | number>) => i18n.t(key, params);

  const messages = () => store.message[props.sessionID] ?? (none as readonly MessageInfo[]);
  const partsOf = (messageID: string) => store.part[messageID] ?? (none as readonly MessagePart[]);

  const userEntry = createMemo(() => findUserMessage(messages(), props.messageID));
  const userMessage = createMemo(() => userEntry()?.message);
  const assistants = createMemo(
    () => {
      const entry = userEntry();
      return entry ? turnAssistantMessages(messages(), entry.index) : (none as readonly AssistantMessage[]);
    },
    none as readonly AssistantMessage[],
    { equals: same },
  );
  const lastAssistant = () => assistants().at(-1);
  const error = createMemo(() => turnError(assistants()));
  const errorAction = () => {
    const failed = assistants().find((message) => message.error);
    return failed && props.errorAction ? props.errorAction(failed) : undefined;
  };
  const response = createMemo(() => responsePart(assistants(), partsOf));
  const hasTools = createMemo(() => hasToolParts(assistants(), partsOf));

  const userParts = createMemo(() => partsOf(props.messageID));
  const attachments = createMemo(() => userParts().filter(isAttachment), none as readonly MessagePart[], {
    equals: same,
  });
  // A copy, read element by element, for the reason the steps' lists are (see AssistantMessageItem).
  const otherUserParts = createMemo(
    () => (attachments().length === 0 ? [...userParts()] : userParts().filter((part) => !isAttachment(part))),
    none as readonly MessagePart[],
    { equals: same },
  );

  const isLastTurn = createMemo(() => props.messageID === (props.lastUserMessageID ?? lastUserMessageID(messages())));
  // Only the last turn reads the session status, so a busy session does not touch older turns.
  const sessionStatus = () => (isLastTurn() ? (store.session_status[props.sessionID] ?? idle) : idle);
  const working = createMemo(() => sessionStatus().type !== "idle");
  const retry = createMemo(() => (sessionStatus().type === "retry" ? sessionStatus() : undefined));
  // The summary reads like the text part it repeats: trimmed, with project paths shortened.
  // It is shown only once the turn is done, so a streaming answer is not reworked on every token.
  const responseText = createMemo(() => (working() ? "" : summaryText(response(), data.directory)));

  const permissionPart = createMemo(
    () =>
      props.stepsExpanded ? undefined : requestPart(store.permission[props.sessionID]?.[0], assistants(), partsOf),
    undefined,
    { equals: sameEntry },
  );
  const questionPart = createMemo(
    () => (props.stepsExpanded ? undefined : requestPart(store.question[props.sessionID]?.[0], assistants(), partsOf)),
    undefined,
    { equals: sameEntry },
  );
  const answeredQuestions = createMemo(
    () =>
      props.stepsExpanded || (store.question[props.sessionID]?.length ?? 0) > 0
        ? (none as readonly ToolEntry[])
        : answeredQuestionParts(assistants(), partsOf),
    none as readonly ToolEntry[],
    { equals: sameEntries },
  );
  const shellPart = createMemo(() => shellTurnPart(userParts(), assistants(), partsOf));
  const diffs = () => (userMessage()?.summary?.diffs ?? none) as readonly DiffEntry[];

  const computedStatus = () =>
    working()
      ? computeStatusFromPart(
          statusPart(assistants(), partsOf, (sessionID) => store.message[sessionID] ?? none),
          t,
        )
      : undefined;
  const status = createPacedStatus(computedStatus);

  const [now, setNow] = createSignal(Date.now());
  createEffect(() => {
    if (!working()) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    onCleanup(() => clearInterval(timer));
  });
  const duration = createMemo(() => {
    const start = userMessage()?.time?.created;
    if (working() || start === undefined) return "";
    const end = lastAssistant()?.time?.completed ?? now();
    return formatDuration(end - start, i18n.locale());
  });

  const [retryLeft, setRetryLeft] = createSignal(0);
  createEffect(() => {
    const current = retry();
    if (!current) {
      setRetryLeft(0);
      return;
    }
    const update = () => setRetryLeft(retrySeconds(current.next, Date.now()));
    update();
    const timer = setInterval(update, 1000);
    onCleanup(() => clearInterval(timer));
  });

  const [diffsOpen, setDiffsOpen] = createSignal<string[]>([]);
  const [diffLimit, setDiffLimit] = createSignal(diffPage);
  createEffect(
    on(
      () => props.messageID,
      () => {
        setDiffsOpen([]);
        setDiffLimit(diffPage);
      },
      { defer: true },
    ),
  );

  const { copied, mark } = createCopiedFlag();

  let root: HTMLDivElement | undefined;
  const [sticky, setSticky] = createSignal<HTMLDivElement>();
  createEffect(() => {
    const element = sticky();
    if (!root) return;
    if (!element || typeof ResizeObserver === "undefined")
      return root.style.setProperty("--session-turn-sticky-height", "0px");
    const target = root;
    // The size comes with the report: reading the box instead would lay the page out again for
    // every turn whose report follows another turn's change of this property (twenty at a time
    // when older turns are added).
    const observer = new ResizeObserver((entries) => {
      const height = entries.at(-1)?.borderBoxSize?.[0]?.blockSize ?? element.getBoundingClientRect().height;
      target.style.setProperty("--session-turn-sticky-height", `${Math.ceil(height)}px`);
    });
    observer.observe(element);
    onCleanup(() => observer.disconnect());
  });

  const autoScroll = createAutoScroll({
    working,
    onUserInteracted: () => props.onUserInteracted?.(),
    overflowAnchor: "auto",
  });
  // A new permission request must be seen, even when the user scrolled away; an answered one need not.
  createEffect(
    on(
      () => store.permission[props.sessionID]?.length ?? 0,
      (count, previous) => {
        if (count > (previous ?? 0)) autoScroll.forceScrollToBottom();
      },
    ),
  );

  const retryLine = () => {
    const current = retry()!;
    const seconds = retryLeft();
    return (
      <span data-slot="session-turn-retry">
        {/* The engine's reason reads in its own direction: a cut one keeps its "..." at its end in a right-to-left line. */}
        <span data-slot="session-turn-retry-message" dir="auto">
          {retryMessage(current.message)}
        </span>
        <span data-slot="session-turn-retry-when">
          {` · ${t("ui.sessionTurn.retry.retrying")}`}
          {seconds > 0 ? ` ${t("ui.sessionTurn.retry.inSeconds", { seconds })}` : ""}
          {` (#${current.attempt ?? 1})`}
        </span>
      </span>
    );
  };

  return (
    <div
      ref={(element) => {
        root = element;
        // Capture phase: any click inside the turn counts as the user's, even one a card stops.
        element.addEventListener("click", () => autoScroll.handleInteraction(), true);
      }}
      data-component="session-turn"
      data-working={working() ? "" : undefined}
      class={props.classes?.root}
    >
      <div
        ref={autoScroll.scrollRef}
        data-slot="session-turn-content"
        class={props.classes?.content}
        onScroll={() => autoScroll.handleScroll()}
      >
        <div
          ref={autoScroll.contentRef}
          data-slot="session-turn-message-container"
          data-message={userMessage()?.id}
          class={props.classes?.container}
        >
          <Show when={userMessage()}>
            {(user) => (
              <Switch>
                <Match when={shellPart()}>{(part) => <Part part={part()} message={user()} defaultOpen />}</Match>
                <Match when={true}>
                  <Show when={attachments().length > 0}>
                    <div data-slot="session-turn-attachments">
                      <Message message={user()} parts={attachments()} />
                    </div>
                  </Show>
                  <div data-slot="session-turn-sticky" ref={setSticky}>
                    <div data-slot="session-turn-message-content">
                      <Message message={user()} parts={otherUserParts()} />
                    </div>
                    <Show when={working() || hasTools()}>
                      <div data-slot="session-turn-response-trigger">
                        <Button
                          variant="ghost"
                          size="small"
                          data-slot="session-turn-collapsible-trigger-content"
                          data-expandable={assistants().length > 0 ? "" : undefined}
                          aria-expanded={!!props.stepsExpanded}
                          onClick={() => props.onStepsExpandedToggle?.()}
                        >
                          <Show when={!working()} fallback={<Spinner data-slot="session-turn-spinner" />}>
                            <Triangle up={!!props.stepsExpanded} />
                          </Show>
                          <span data-slot="session-turn-status">
                            <Switch>
                              <Match when={retry()}>{retryLine()}</Match>
                              <Match when={working()}>
                                <Shimmer>{status() || t("ui.sessionTurn.status.consideringNextSteps")}</Shimmer>
                              </Match>
                              <Match when={props.stepsExpanded}>{t("ui.sessionTurn.steps.hide")}</Match>
                              <Match when={true}>{t("ui.sessionTurn.steps.show")}</Match>
                            </Switch>
                          </span>
                          <span data-slot="session-turn-separator">·</span>
                          <Show when={working()} fallback={<span data-slot="session-turn-duration">{duration()}</span>}>
                            <ElapsedTimer startTime={user().time?.created} />
                          </Show>
                        </Button>
                      </div>
                    </Show>
                  </div>

                  <Show when={props.stepsExpanded && assistants().length > 0}>
                    <div
                      data-slot="session-turn-collapsible-content-inner"
                      aria-hidden={working() ? "true" : undefined}
                    >
                      <For each={assistants()}>
                        {(message) => (
                          <AssistantMessageItem
                            message={message}
                            responsePartId={response()?.id}
                            hideResponsePart={!working() && !!response()}
                            hideReasoning={!working()}
                          />
                        )}
                      </For>
                      <Show when={error()}>
                        {(failure) => <ErrorCard message={failure().data?.message} action={errorAction()} />}
                      </Show>
                    </div>
                  </Show>

                  <Show when={!props.stepsExpanded}>
                    <Show when={permissionPart()}>
                      {(entry) => (
                        <div data-slot="session-turn-permission-parts">
                          <Part part={entry().part} message={entry().message} />
                        </div>
                      )}
                    </Show>
                    <Show when={questionPart()}>
                      {(entry) => (
                        <div data-slot="session-turn-question-parts">
                          <Part part={entry().part} message={entry().message} />
                        </div>
                      )}
                    </Show>
                    <Show when={answeredQuestions().length > 0}>
                      <div data-slot="session-turn-answered-question-parts">
                        <For each={answeredQuestions()}>
                          {(entry) => <Part part={entry.part} message={entry.message} />}
                        </For>
                      </div>
                    </Show>
                  </Show>

                  <div class="sr-only" aria-live="polite">
                    {working() ? "" : responseText()}
                  </div>

                  <Show when={!working() && (responseText() || diffs().length > 0)}>
                    <div data-slot="session-turn-summary-section">
                      <Show when={responseText()}>
                        <div data-slot="session-turn-summary-header">
                          <Icon name="models" size="small" />
                          <span data-slot="session-turn-summary-title">{t("ui.sessionTurn.summary.response")}</span>
                        </div>
                        <Markdown
                          data-slot="session-turn-markdown"
                          data-diffs={diffs().length > 0 ? "" : undefined}
                          text={responseText()}
                          cacheKey={response()?.id}
                        />
                        <div data-slot="session-turn-response-copy">
                          <Button
                            variant="ghost"
                            size="small"
                            icon={copied() ? "check" : "copy"}
                            data-slot="session-turn-copy"
                            onMouseDown={(event) => event.preventDefault()}
                            onClick={() => {
                              const text = (response()?.text ?? "").trim();
                              void copyText(text).then((done) => {
                                if (done) mark();
                                else if (text) showToast({ variant: "error", title: i18n.t("ui.message.copyFailed") });
                              });
                            }}
                          >
                            {t(copied() ? "ui.message.copied" : "ui.message.copy")}
                          </Button>
                        </div>
                      </Show>
                      <Show when={diffs().length > 0}>
                        <TurnDiffs
                          diffs={diffs()}
                          open={diffsOpen()}
                          onOpenChange={setDiffsOpen}
                          limit={diffLimit()}
                          onShowMore={() => setDiffLimit((limit) => Math.min(limit + diffPage, diffs().length))}
                        />
                      </Show>
                    </div>
                  </Show>

                  <Show when={!props.stepsExpanded && error()}>
                    {(failure) => <ErrorCard message={failure().data?.message} action={errorAction()} />}
                  </Show>
                </Match>
              </Switch>
            )}
          </Show>
        </div>
        {props.children}
      </div>
    </div>
  );
}
