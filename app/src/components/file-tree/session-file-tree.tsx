// The file tree of a session page, shown in the sidebar: all files, and, when the session changed
// files, a second tab narrowed to them.
import { Tabs } from "@velmor/ui/src/controls";
import { $TRACK, Match, Show, Switch, type JSX } from "solid-js";
import type { FileNode } from "../../context/file/file";
import { useLayout } from "../../context/layout/layout";
import { useLanguage } from "../../i18n";
import { FileTree } from "./file-tree";
import { createSliced } from "./sliced";
import { changeKindsSteps, type ChangeEntry, type ChangeKind } from "./tree-rules";

function* changeSteps(diffs: readonly ChangeEntry[]) {
  const kinds = yield* changeKindsSteps(diffs);
  const modified: string[] = new Array(diffs.length);
  for (let index = 0; index < diffs.length; index++) {
    if (index % 4096 === 4095) yield;
    modified[index] = diffs[index].file;
  }
  return { kinds, modified };
}

/**
 * The diff list, read so that a new diff put over the old one runs the marks again: the sync store
 * reconciles in place (entries matched by file), so the list stays the same object while entries come
 * and go. Only the list is tracked, not each entry: tracking 100,000 entries costs about a second. An
 * entry whose kind of change is no longer the same comes in as a new record (the store's reducer), so
 * the list follows that too.
 */
function trackedDiffs(diffs: () => readonly ChangeEntry[]) {
  return () => {
    const list = diffs() as readonly ChangeEntry[] & { [$TRACK]?: unknown };
    void list[$TRACK];
    return list;
  };
}

export interface SessionFileTreeProps {
  diffs: readonly ChangeEntry[];
  changeCount: number;
  diffsLoaded: boolean;
  activeDiff?: string;
  onFileClick: (path: string) => void;
  onChangeClick: (path: string) => void;
}

export function SessionFileTree(props: SessionFileTreeProps): JSX.Element {
  const layout = useLayout();
  const language = useLanguage();
  // A session may change 100,000 files: their marks are worked out in slices, between which the page draws.
  const changes = createSliced(
    trackedDiffs(() => props.diffs),
    changeSteps,
    { kinds: new Map<string, ChangeKind>(), modified: [] as string[] },
  );
  const kinds = () => changes().kinds;
  const modified = () => changes().modified;
  const changedLabel = () =>
    `${props.changeCount} ${language.t(props.changeCount === 1 ? "session.review.change.one" : "session.review.change.other")}`;

  const allFiles = () => (
    <FileTree
      path=""
      modified={modified()}
      kinds={kinds()}
      onFileClick={(node: FileNode) => props.onFileClick(node.path)}
      class="session-file-tree"
    />
  );

  return (
    <div data-component="session-file-tree" class="session-file-tree-panel">
      <Show
        when={props.changeCount > 0}
        fallback={
          <>
            <div data-slot="file-tree-heading">{language.t("session.files.all")}</div>
            <div data-slot="file-tree-scroll">{allFiles()}</div>
          </>
        }
      >
        <Tabs
          variant="pill"
          value={layout.fileTree.tab()}
          onChange={(value: string) => layout.fileTree.setTab(value === "changes" ? "changes" : "all")}
        >
          <Tabs.List class="session-file-tree-tabs">
            <Tabs.Trigger value="all">{language.t("session.files.all")}</Tabs.Trigger>
            <Tabs.Trigger value="changes">{changedLabel()}</Tabs.Trigger>
          </Tabs.List>
        </Tabs>
        <div data-slot="file-tree-scroll">
          <Switch>
            <Match when={layout.fileTree.tab() !== "changes"}>{allFiles()}</Match>
            <Match when={!props.diffsLoaded}>
              <div data-slot="file-tree-note">
                {language.t("common.loading")}
                {language.t("common.loading.ellipsis")}
              </div>
            </Match>
            <Match when={props.diffs.length === 0}>
              <div data-slot="file-tree-note">{language.t("session.review.noChanges")}</div>
            </Match>
            <Match when={true}>
              <FileTree
                path=""
                allowed={modified()}
                modified={modified()}
                kinds={kinds()}
                draggable={false}
                active={props.activeDiff}
                onFileClick={(node: FileNode) => props.onChangeClick(node.path)}
                class="session-file-tree"
              />
            </Match>
          </Switch>
        </div>
      </Show>
    </div>
  );
}
