import { useNavigate, useParams } from "@solidjs/router";
import type { AutoScroll } from "@velmor/ui/src/auto-scroll";
import { Button, IconButton } from "@velmor/ui/src/button";
import { useDialog } from "@velmor/ui/src/dialog";
import type { AssistantMessage } from "@velmor/ui/src/message-part/types";
import { SessionTurn } from "@velmor/ui/src/session-turn";
import { For, onCleanup, Show, type JSX } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import { DialogConnectProvider, DialogSelectProvider, showLoaded } from "../../components/lazy-dialogs";
import { useSync } from "../../context/sync/sync";
import { useLanguage } from "../../i18n";
import { isListGesture, isUserScroll, wheelDeltaPx } from "./scroll-gesture";
import type { PageState, SessionModel } from "./session-model";

export interface MessageListProps {
  sessionId: string;
  model: SessionModel;
  state: PageState;
  setState: SetStoreFunction<PageState>;
  autoScroll: AutoScroll;
  setScroller: (element: HTMLElement) => void;
  gesture: { at: () => number; mark: () => void };
  onUserScroll: () => void;
  onResume: () => void;
}

const turnClasses = {
  root: "min-w-0 w-full relative",
  content: "flex flex-col justify-between !overflow-visible",
  container: "w-full px-4 md:px-6",
};

/** A key the provider refused is replaced where the provider is connected. */
function refusedKeyAction(failed: AssistantMessage, label: string, open: (provider: string) => void): JSX.Element {
  const provider = failed.providerID;
  if (failed.error?.name !== "ProviderAuthError" || !provider) return undefined;
  return (
    <Button
      variant="secondary"
      size="small"
      data-action="replace-key"
      data-provider={provider}
      onClick={() => open(provider)}
    >
      {label}
    </Button>
  );
}

/** The conversation: a sticky title, the load-earlier buttons, and one turn per visible user message. */
export function MessageList(props: MessageListProps): JSX.Element {
  const sync = useSync();
  const language = useLanguage();
  const navigate = useNavigate();
  const params = useParams<{ dir: string }>();
  const dialog = useDialog();
  const session = () => props.model.session();
  const hasTitle = () => !!session()?.title || !!session()?.parentID;
  let touchY: number | undefined;

  function attach(element: HTMLDivElement) {
    props.setScroller(element);
    props.autoScroll.scrollRef(element);
    const onWheel = (event: WheelEvent) => {
      if (isListGesture(event.target as Element, element, wheelDeltaPx(event, element.clientHeight)))
        props.gesture.mark();
    };
    const onTouchStart = (event: TouchEvent) => (touchY = event.touches[0]?.clientY);
    const onTouchMove = (event: TouchEvent) => {
      const y = event.touches[0]?.clientY;
      if (y === undefined) return;
      const delta = touchY === undefined ? 0 : touchY - y;
      touchY = y;
      if (isListGesture(event.target as Element, element, delta)) props.gesture.mark();
    };
    const onScroll = () => {
      if (!isUserScroll(props.gesture.at(), Date.now())) return;
      props.autoScroll.handleScroll();
      props.gesture.mark();
      props.onUserScroll();
    };
    element.addEventListener("wheel", onWheel, { passive: true });
    element.addEventListener("touchstart", onTouchStart, { passive: true });
    element.addEventListener("touchmove", onTouchMove, { passive: true });
    element.addEventListener("scroll", onScroll, { passive: true });
    onCleanup(() => {
      element.removeEventListener("wheel", onWheel);
      element.removeEventListener("touchstart", onTouchStart);
      element.removeEventListener("touchmove", onTouchMove);
      element.removeEventListener("scroll", onScroll);
    });
  }

  const loadingEarlier = () => sync.session.history.loading(props.sessionId);

  return (
    <div class="session-list-frame">
      <div
        ref={attach}
        class="session-scroller"
        data-component="message-list"
        style={{ "--session-title-height": hasTitle() ? "40px" : "0px" }}
        onPointerDown={(event) => {
          if (event.target === event.currentTarget) props.gesture.mark();
        }}
        onClick={() => props.autoScroll.handleInteraction()}
      >
        <Show when={hasTitle()}>
          <div data-slot="session-title" class="session-title-bar">
            <div class="session-column flex items-center gap-2 h-full">
              <Show when={session()?.parentID}>
                {(parent) => (
                  <IconButton
                    icon="arrow-left"
                    variant="ghost"
                    aria-label={language.t("common.goBack")}
                    onClick={() => navigate(`/${params.dir}/session/${parent()}`)}
                  />
                )}
              </Show>
              <h1 data-slot="session-title-text" dir="auto" class="truncate text-14-medium text-text-strong">
                {session()?.title}
              </h1>
            </div>
          </div>
        </Show>
        <div ref={props.autoScroll.contentRef} role="log" data-slot="turns" class="session-turns session-column">
          <Show when={props.model.turnStart() > 0}>
            <Button
              variant="ghost"
              size="small"
              data-slot="render-earlier"
              class="self-center"
              onClick={() => props.setState("turnStart", 0)}
            >
              {language.t("session.messages.renderEarlier")}
            </Button>
          </Show>
          <Show when={sync.session.history.more(props.sessionId)}>
            <Button
              variant="ghost"
              size="small"
              data-slot="load-earlier"
              class="self-center"
              disabled={loadingEarlier()}
              onClick={() => {
                props.setState("turnStart", 0);
                void sync.session.history.loadMore(props.sessionId, 400);
              }}
            >
              {loadingEarlier()
                ? language.t("session.messages.loadingEarlier")
                : language.t("session.messages.loadEarlier")}
            </Button>
          </Show>
          <For each={props.model.renderedTurns()}>
            {(message) => (
              <div id={`message-${message.id}`} data-message-id={message.id} data-slot="turn">
                <SessionTurn
                  sessionID={props.sessionId}
                  messageID={message.id}
                  lastUserMessageID={props.model.lastUserMessage()?.id}
                  stepsExpanded={props.state.expanded[message.id] ?? false}
                  onStepsExpandedToggle={() => props.setState("expanded", message.id, (value) => !value)}
                  classes={turnClasses}
                  errorAction={(failed) =>
                    refusedKeyAction(
                      failed,
                      language.t("provider.manage.replaceKey"),
                      (provider) =>
                        void showLoaded(dialog, DialogConnectProvider, () => (
                          <DialogConnectProvider
                            provider={provider}
                            onBack={() => void showLoaded(dialog, DialogSelectProvider, () => <DialogSelectProvider />)}
                          />
                        )),
                    )
                  }
                />
              </div>
            )}
          </For>
        </div>
      </div>
      <div
        data-slot="jump-to-bottom"
        class="session-jump"
        data-visible={props.autoScroll.userScrolled() ? "" : undefined}
      >
        <IconButton
          icon="arrow-down-to-line"
          variant="secondary"
          aria-label={language.t("session.messages.jumpToLatest")}
          tabIndex={props.autoScroll.userScrolled() ? 0 : -1}
          onClick={props.onResume}
        />
      </div>
    </div>
  );
}
