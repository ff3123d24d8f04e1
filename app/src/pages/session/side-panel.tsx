// The panel beside the conversation: the review of the session's changes, or the file tabs with the
// context tab. Its state and wiring are the controller's (side-panel-controller.ts).
import { Match, Show, Switch, type Accessor, type JSX } from "solid-js";
import { Mark } from "../../components/splash";
import { useComments } from "../../context/comments/comments";
import { useFile } from "../../context/file/file";
import { useLayout as useLayoutContext } from "../../context/layout/layout";
import { useLanguage } from "../../i18n";
import { FileTabsPane } from "./file-tabs/file-tabs-pane";
import { contextTab } from "./file-tabs/tab-rules";
import { SessionReviewTab } from "./review-tab";
import type { SidePanelController, TabSet, View } from "./side-panel-controller";
import type { SessionModel } from "./session-model";

export interface SidePanelProps {
  panel: SidePanelController;
  sessionId: string | undefined;
  model: SessionModel;
  view: Accessor<View>;
  tabs: Accessor<TabSet>;
  onOpenFiles: () => void;
}

export function SidePanel(props: SidePanelProps): JSX.Element {
  const layout = useLayoutContext();
  const language = useLanguage();
  return (
    <aside
      id="review-panel"
      aria-label={language.t("session.panel.reviewAndFiles")}
      data-component="side-panel"
      class="session-side-panel"
    >
      <Show
        when={layout.fileTree.tab() === "changes"}
        fallback={
          <FileTabsPane
            panel={props.panel}
            sessionId={props.sessionId}
            model={props.model}
            view={props.view}
            tabs={props.tabs}
            onOpenFiles={props.onOpenFiles}
          />
        }
      >
        <SessionReviewPane panel={props.panel} model={props.model} view={props.view} tabs={props.tabs} />
      </Show>
    </aside>
  );
}

/** The review of the session's changes, in the side panel or in place of the messages on narrow screens. */
export function SessionReviewPane(props: {
  panel: SidePanelController;
  model: SessionModel;
  view: Accessor<View>;
  tabs: Accessor<TabSet>;
  mobile?: boolean;
}): JSX.Element {
  const layout = useLayoutContext();
  const comments = useComments();
  const file = useFile();
  const language = useLanguage();

  function viewFile(path: string) {
    layout.fileTree.setTab("all");
    props.tabs().open(file.tab(path));
    void file.load(path);
  }

  return (
    <div data-component="session-review-pane" data-mobile={props.mobile ? "" : undefined} class="session-review-pane">
      <Switch
        fallback={
          <div data-slot="review-empty" class="session-review-empty">
            <Mark class="session-review-mark" />
            <span>{language.t("session.review.empty")}</span>
          </div>
        }
      >
        <Match when={props.model.hasChanges() && props.panel.diffsLoaded()}>
          <SessionReviewTab
            diffs={props.model.diffs}
            view={props.view}
            diffStyle={props.mobile ? "unified" : layout.review.diffStyle()}
            onDiffStyleChange={props.mobile ? undefined : layout.review.setDiffStyle}
            onScrollRef={props.panel.setReviewScroll}
            focusedFile={props.panel.activeDiff()}
            onLineComment={(input) => props.panel.addCommentToContext({ ...input, origin: "review" })}
            comments={comments.all() as never}
            focusedComment={comments.focus()}
            onFocusedCommentChange={(focus) => comments.setFocus(focus)}
            onViewFile={viewFile}
            classes={props.mobile ? { root: "session-review-mobile" } : undefined}
          />
        </Match>
        <Match when={props.model.hasChanges()}>
          <div data-slot="review-loading" class="session-review-empty">
            {language.t("session.review.loadingChanges")}
          </div>
        </Match>
      </Switch>
    </div>
  );
}

export { contextTab };
