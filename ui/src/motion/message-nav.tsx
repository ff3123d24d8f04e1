import { HoverCard } from "@kobalte/core/hover-card";
import { For, Show, type JSX } from "solid-js";

import { useI18n } from "../i18n/context";
import { DiffChanges } from "../indicators/indicators";

export interface NavMessage {
  id: string;
  summary?: { title?: string; diffs?: Array<{ additions: number; deletions: number }> };
}

export interface MessageNavProps<M extends NavMessage> {
  messages: M[];
  current?: M;
  size: "compact" | "normal";
  onMessageSelect: (message: M) => void;
  getLabel?: (message: M) => string | undefined;
}

function activate(event: KeyboardEvent, run: () => void) {
  if (event.key !== "Enter" && event.key !== " ") return;
  event.preventDefault();
  run();
}

/** Jumps between the user messages of a session. */
export function MessageNav<M extends NavMessage>(props: MessageNavProps<M>): JSX.Element {
  const i18n = useI18n();
  const label = (message: M) =>
    props.getLabel?.(message) ?? message.summary?.title ?? i18n.t("ui.messageNav.newMessage");
  const isCurrent = (message: M) => props.current?.id === message.id;

  const normalList = () => (
    <ul data-component="message-nav" data-size="normal">
      <For each={props.messages}>
        {(message) => (
          <li data-slot="message-nav-item">
            <button
              type="button"
              data-slot="message-nav-message-button"
              onClick={() => props.onMessageSelect(message)}
              onKeyDown={(event) => activate(event, () => props.onMessageSelect(message))}
            >
              <DiffChanges changes={message.summary?.diffs ?? []} variant="bars" />
              <span data-slot="message-nav-title-preview" dir="auto" data-active={isCurrent(message) ? "" : undefined}>
                {label(message)}
              </span>
            </button>
          </li>
        )}
      </For>
    </ul>
  );

  return (
    <Show when={props.size === "compact"} fallback={normalList()}>
      <HoverCard openDelay={0} closeDelay={300} placement="right-start" gutter={-40} shift={-10}>
        <HoverCard.Trigger as="ul" data-component="message-nav" data-size="compact">
          <For each={props.messages}>
            {(message) => (
              <li>
                <button
                  type="button"
                  data-slot="message-nav-tick-button"
                  data-active={isCurrent(message) ? "" : undefined}
                  aria-label={label(message)}
                  onClick={() => props.onMessageSelect(message)}
                  onKeyDown={(event) => activate(event, () => props.onMessageSelect(message))}
                >
                  <span data-slot="message-nav-tick-line" />
                </button>
              </li>
            )}
          </For>
        </HoverCard.Trigger>
        <HoverCard.Portal>
          <HoverCard.Content data-slot="message-nav-tooltip">
            <div data-slot="message-nav-tooltip-content">{normalList()}</div>
          </HoverCard.Content>
        </HoverCard.Portal>
      </HoverCard>
    </Show>
  );
}
