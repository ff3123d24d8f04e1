import { Accordion, StickyAccordionHeader } from "@velmor/ui/src/controls";
import { Code, useCodeComponent, type CodeProps } from "@velmor/ui/src/code";
import { Icon } from "@velmor/ui/src/icon";
import { Markdown } from "@velmor/ui/src/markdown";
import { DateTime } from "luxon";
import {
  createEffect,
  createMemo,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  type Accessor,
  type Component,
  type JSX,
} from "solid-js";
import type { MessageInfo, SessionInfo } from "../../../context/global-sync/types";
import { useSync } from "../../../context/sync/sync";
import { useLanguage } from "../../../i18n";
import { checksum } from "@velmor/ui/src/helpers/checksum";
import {
  contextBreakdown,
  contextFigures,
  findContextMessage,
  systemPromptOf,
  type FigureMessage,
  type SegmentKey,
} from "./context-figures";

interface ScrollView {
  scroll: (key: string) => { x: number; y: number } | undefined;
  setScroll: (key: string, position: { x: number; y: number }) => void;
}

export interface SessionContextTabProps {
  messages: Accessor<readonly MessageInfo[]>;
  visibleUserMessages: Accessor<readonly MessageInfo[]>;
  view: Accessor<ScrollView>;
  info: Accessor<SessionInfo | undefined>;
}

const segmentColor: Record<SegmentKey, string> = {
  system: "var(--syntax-info)",
  user: "var(--syntax-success)",
  assistant: "var(--syntax-property)",
  tool: "var(--syntax-warning)",
  other: "var(--syntax-comment)",
};

export function createContextFormat() {
  const language = useLanguage();
  const none = "—";
  return {
    none,
    number: (value: number | undefined) => (value === undefined ? none : value.toLocaleString(language.locale())),
    percent: (value: number | undefined) =>
      value === undefined ? none : `${value.toLocaleString(language.locale())}%`,
    cost: (value: number) =>
      new Intl.NumberFormat(language.locale(), { style: "currency", currency: "USD" }).format(value),
    time: (value: number | undefined) =>
      value ? DateTime.fromMillis(value).setLocale(language.locale()).toLocaleString(DateTime.DATETIME_MED) : none,
  };
}

export function Stat(props: { label: string; value: JSX.Element }): JSX.Element {
  return (
    <div data-component="stat" class="flex flex-col gap-0.5 min-w-0">
      <span data-slot="stat-label" class="text-12-regular text-text-weak">
        {props.label}
      </span>
      <span data-slot="stat-value" class="text-13-medium text-text-strong truncate">
        {props.value}
      </span>
    </div>
  );
}

// The frame injects the rich code view; the plain one serves where no provider is mounted.
function useCodeView(): Component<CodeProps> {
  try {
    return useCodeComponent();
  } catch {
    return Code;
  }
}

export function RawMessageContent(props: { message: MessageInfo }): JSX.Element {
  const sync = useSync();
  const CodeView = useCodeView();
  const text = createMemo(() =>
    JSON.stringify({ message: props.message, parts: sync.data.part[props.message.id] ?? [] }, null, 2),
  );
  return (
    <CodeView
      file={{ name: `${props.message.role}-${props.message.id}.json`, contents: text(), cacheKey: checksum(text()) }}
      overflow="wrap"
      class="select-text"
    />
  );
}

export function RawMessage(props: { message: MessageInfo; onRendered?: () => void }): JSX.Element {
  const format = createContextFormat();
  return (
    <Accordion.Item value={props.message.id} data-component="raw-message">
      <StickyAccordionHeader>
        <Accordion.Trigger class="flex items-center gap-2 w-full text-12-regular">
          <span class="text-text-strong">{String(props.message.role)}</span>
          <span class="text-text-weak">•</span>
          <span class="truncate">{props.message.id}</span>
          <span class="ms-auto text-text-weak">
            {format.time((props.message.time as { created?: number } | undefined)?.created)}
          </span>
          <Icon name="chevron-grabber-vertical" size="small" />
        </Accordion.Trigger>
      </StickyAccordionHeader>
      <Accordion.Content>
        <RawMessageContent message={props.message} />
      </Accordion.Content>
    </Accordion.Item>
  );
}

/** The "context" tab: statistics, the estimated input breakdown, the system prompt and raw messages. */
export function SessionContextTab(props: SessionContextTabProps): JSX.Element {
  const sync = useSync();
  const language = useLanguage();
  const format = createContextFormat();
  const t = language.t;
  const messages = (): readonly FigureMessage[] => props.messages();
  const figures = createMemo(() => contextFigures(messages(), sync.data.provider.all));
  const systemPrompt = createMemo(() => systemPromptOf(props.visibleUserMessages()));
  const contextMessage = createMemo(() => findContextMessage(messages()));

  // Walking every part is heavy, so the breakdown follows only its four inputs, not every streamed token.
  const breakdown = createMemo(
    on([() => contextMessage()?.id, () => contextMessage()?.tokens?.input, () => messages().length, systemPrompt], () =>
      contextBreakdown(contextMessage(), systemPrompt(), messages(), (id) => sync.data.part[id]),
    ),
  );

  const stats = () => {
    const value = figures();
    const tokens = value.message?.tokens;
    return [
      [t("context.stats.session"), props.info()?.title || props.info()?.id || format.none],
      [t("context.stats.messages"), format.number(value.counts.all)],
      [t("context.stats.provider"), value.provider?.name || value.message?.providerID || format.none],
      [t("context.stats.model"), value.model?.name || value.message?.modelID || format.none],
      [t("context.stats.limit"), format.number(value.limit)],
      [t("context.stats.totalTokens"), format.number(value.total)],
      [t("context.stats.usage"), format.percent(value.usage)],
      [t("context.stats.inputTokens"), format.number(tokens?.input)],
      [t("context.stats.outputTokens"), format.number(tokens?.output)],
      [t("context.stats.reasoningTokens"), format.number(tokens?.reasoning)],
      [
        t("context.stats.cacheTokens"),
        tokens ? `${format.number(tokens.cache?.read ?? 0)} / ${format.number(tokens.cache?.write ?? 0)}` : format.none,
      ],
      [t("context.stats.userMessages"), format.number(value.counts.user)],
      [t("context.stats.assistantMessages"), format.number(value.counts.assistant)],
      [t("context.stats.totalCost"), format.cost(value.cost)],
      [t("context.stats.sessionCreated"), format.time(props.info()?.time?.created)],
      [t("context.stats.lastActivity"), format.time(value.message?.time?.created)],
    ] as const;
  };

  let scroller: HTMLDivElement | undefined;
  let frame: number | undefined;
  let restoreFrame: number | undefined;
  const saveScroll = () => {
    if (frame !== undefined) return;
    frame = requestAnimationFrame(() => {
      frame = undefined;
      if (scroller) props.view().setScroll("context", { x: scroller.scrollLeft, y: scroller.scrollTop });
    });
  };
  const restore = () => {
    const saved = props.view().scroll("context");
    if (scroller && saved) {
      scroller.scrollTop = saved.y;
      scroller.scrollLeft = saved.x;
    }
  };
  const restoreNextFrame = () => {
    if (restoreFrame !== undefined) cancelAnimationFrame(restoreFrame);
    restoreFrame = requestAnimationFrame(() => {
      restoreFrame = undefined;
      restore();
    });
  };
  onMount(restore);
  createEffect(on(() => messages().length, restoreNextFrame, { defer: true }));
  onCleanup(() => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (restoreFrame !== undefined) cancelAnimationFrame(restoreFrame);
  });

  const segmentLabel = (key: SegmentKey) => t(`context.breakdown.${key}`);

  return (
    <div
      ref={scroller}
      data-component="session-context-tab"
      class="session-context-tab"
      data-scrollable
      onScroll={saveScroll}
    >
      <div data-slot="stats" class="session-context-stats">
        <For each={stats()}>{([label, value]) => <Stat label={label} value={value} />}</For>
      </div>
      <Show when={breakdown().length > 0}>
        <section data-slot="breakdown" class="flex flex-col gap-2">
          <h3 class="text-13-medium text-text-strong">{t("context.breakdown.title")}</h3>
          <div data-slot="breakdown-bar" class="flex h-2 w-full overflow-hidden rounded-full bg-surface-base">
            <For each={breakdown()}>
              {(segment) => (
                <div
                  data-segment={segment.key}
                  style={{ width: `${segment.width}%`, background: segmentColor[segment.key] }}
                />
              )}
            </For>
          </div>
          <div data-slot="breakdown-legend" class="flex flex-wrap gap-x-3 gap-y-1 text-12-regular">
            <For each={breakdown()}>
              {(segment) => (
                <span class="flex items-center gap-1">
                  <span class="inline-block size-2 rounded-sm" style={{ background: segmentColor[segment.key] }} />
                  <span class="text-text-base">{segmentLabel(segment.key)}</span>
                  <span class="text-text-weak">{segment.percent}</span>
                </span>
              )}
            </For>
          </div>
          <p data-slot="breakdown-note" hidden>
            {t("context.breakdown.note")}
          </p>
        </section>
      </Show>
      <Show when={systemPrompt()}>
        {(text) => (
          <section data-slot="system-prompt" class="flex flex-col gap-2">
            <h3 class="text-13-medium text-text-strong">{t("context.systemPrompt.title")}</h3>
            <div class="rounded-md border border-border-weak-base p-3">
              <Markdown text={text()} />
            </div>
          </section>
        )}
      </Show>
      <section data-slot="raw-messages" class="flex flex-col gap-2">
        <h3 class="text-13-medium text-text-strong">{t("context.rawMessages.title")}</h3>
        <Accordion multiple onChange={restoreNextFrame}>
          <For each={props.messages()}>{(message) => <RawMessage message={message} />}</For>
        </Accordion>
      </section>
    </div>
  );
}
