import { Show, type Accessor, type JSX } from "solid-js";
import type { useLayout } from "../../context/layout/layout";
import { SessionContextTab } from "./context/context-tab";
import type { SessionModel } from "./session-model";

type Layout = ReturnType<typeof useLayout>;

export interface SidePanelProps {
  sessionId: string | undefined;
  model: SessionModel;
  view: Accessor<ReturnType<Layout["view"]>>;
  tabs: Accessor<ReturnType<Layout["tabs"]>>;
}

/**
 * The panel beside the conversation. Only the context tab lives here for now.
 * FIXME: review, file tabs and their tab strip mount here once the side panel lands.
 */
export function SidePanel(props: SidePanelProps): JSX.Element {
  return (
    <aside id="review-panel" data-component="side-panel" class="session-side-panel">
      <Show when={props.sessionId && props.tabs().active() === "context"}>
        <SessionContextTab
          messages={props.model.messages}
          visibleUserMessages={props.model.visibleUserMessages}
          view={props.view}
          info={props.model.session}
        />
      </Show>
    </aside>
  );
}
