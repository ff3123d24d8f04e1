import type { Accessor, JSX } from "solid-js";
import { For } from "solid-js";
import type { SelectedLineRange } from "@velmor/ui/src/code";
import type { DiffEntry } from "../../context/global-sync/types";
import type { useLayout } from "../../context/layout/layout";

type Layout = ReturnType<typeof useLayout>;

export interface ReviewLineComment {
  id: string;
  file: string;
  selection: SelectedLineRange;
  comment: string;
}

export interface SessionReviewTabProps {
  diffs: Accessor<DiffEntry[]>;
  view: Accessor<ReturnType<Layout["view"]>>;
  diffStyle?: "unified" | "split";
  onDiffStyleChange?: (style: "unified" | "split") => void;
  onViewFile?: (path: string) => void;
  focusedFile?: string;
  onLineComment?: (input: { file: string; selection: SelectedLineRange; comment: string; preview?: string }) => void;
  comments?: ReviewLineComment[];
  focusedComment?: { file: string; id: string };
  onFocusedCommentChange?: (focus: { file: string; id: string } | undefined) => void;
  onScrollRef?: (element: HTMLDivElement) => void;
  classes?: { root?: string; header?: string; container?: string };
}

/** The session's changed files; the full panel replaces this list shortly. */
export function SessionReviewTab(props: SessionReviewTabProps): JSX.Element {
  return (
    <div data-component="session-review" ref={(element) => props.onScrollRef?.(element)}>
      <For each={props.diffs()}>{(entry) => <div data-file={entry.file}>{entry.file}</div>}</For>
    </div>
  );
}
