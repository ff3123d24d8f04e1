import { useParams } from "@solidjs/router";
import { ProgressCircle } from "@velmor/ui/src/indicators";
import { Tooltip } from "@velmor/ui/src/overlays";
import { createMemo, Show, type JSX } from "solid-js";
import { useLayout } from "../../../context/layout/layout";
import { useSync } from "../../../context/sync/sync";
import { useLanguage } from "../../../i18n";
import { contextFigures } from "./context-figures";
import { createContextFormat } from "./context-tab";

/** How full the model's context window is, as a small ring with tokens and cost in its tooltip. */
export function SessionContextUsage(props: { variant?: "button" | "indicator" }): JSX.Element {
  const params = useParams<{ dir: string; id?: string }>();
  const sync = useSync();
  const layout = useLayout();
  const language = useLanguage();
  const format = createContextFormat();
  const figures = createMemo(() => {
    const messages = (params.id && sync.data.message[params.id]) || [];
    return contextFigures(messages, sync.data.provider.all);
  });

  const tooltip = () => (
    <div class="flex flex-col gap-0.5 text-12-regular">
      <Show when={figures().message}>
        <span>
          {format.number(figures().total)} {language.t("context.usage.tokens")}
        </span>
        <span>
          {format.number(figures().usage ?? 0)}% {language.t("context.usage.usage")}
        </span>
      </Show>
      <span>
        {format.cost(figures().cost)} {language.t("context.usage.cost")}
      </span>
    </div>
  );

  const ring = () => <ProgressCircle percentage={figures().usage ?? 0} size={16} strokeWidth={2} />;

  function open() {
    const key = `${params.dir}/${params.id}`;
    layout.fileTree.open();
    layout.fileTree.setTab("all");
    const tabs = layout.tabs(key);
    tabs.open("context");
    tabs.setActive("context");
  }

  return (
    <Show when={params.id}>
      <Tooltip value={tooltip()} placement="top">
        <Show
          when={props.variant !== "indicator"}
          fallback={
            <span data-component="context-usage" data-variant="indicator">
              {ring()}
            </span>
          }
        >
          <button
            type="button"
            data-component="context-usage"
            data-variant="button"
            class="session-usage-button"
            aria-label={language.t("context.usage.view")}
            onClick={open}
          >
            {ring()}
          </button>
        </Show>
      </Tooltip>
    </Show>
  );
}
